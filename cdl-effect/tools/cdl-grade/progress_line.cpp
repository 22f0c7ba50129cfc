#include "progress_line.h"

#include <unistd.h>

#include <cmath>

namespace velmora::cdlgrade {

namespace {

std::string clock(double seconds) {
    const long s = static_cast<long>(std::lround(seconds));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

} // namespace

std::string progressText(int done, int failed, int total, double elapsedSeconds) {
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " frames";
    if (failed > 0) {
        text += " (" + std::to_string(failed) + " failed)";
    }
    if (done > 0 && elapsedSeconds > 0) {
        const double fps = done / elapsedSeconds;
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.1f fps", fps);
        text += rate;
        text += ", " + clock((total - done) / fps) + " left";
    } else {
        text += ", -- fps, --:-- left";
    }
    return text;
}

ProgressLine::ProgressLine(std::FILE* stream, bool enabled, int total)
    : stream_(stream), enabled_(enabled), total_(total) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::finish() {
    if (enabled_ && shown_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
        shown_ = false;
    }
}

double ProgressLine::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressLine::frameDone(bool ok) {
    ++done_;
    failed_ += ok ? 0 : 1;
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (done_ < total_ && shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDraw_ = now;
    // Carriage return and erase-to-end-of-line redraw the line in place.
    std::fprintf(stream_, "\r\033[K%s", progressText(done_, failed_, total_, elapsedSeconds()).c_str());
    std::fflush(stream_);
    shown_ = true;
}

void ProgressLine::clear() {
    if (enabled_ && shown_) {
        std::fputs("\r\033[K", stream_);
        std::fflush(stream_);
        shown_ = false;
    }
}

bool progressWanted(std::FILE* stream, bool quiet) { return !quiet && ::isatty(::fileno(stream)) == 1; }

} // namespace velmora::cdlgrade
