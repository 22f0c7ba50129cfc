/*
 * Turns frame counts and elapsed time into text and prints it to a stdio stream. frameDone and
 * underWay update the counters, then call draw, which limits the redraw rate and has progressText
 * build a line to fit the terminal. In the plain-line style draw returns at once and frameDone
 * prints through progressLineText instead. The shown_ flag says whether a redrawn line is on the
 * terminal; draw sets it, and clear and finish act only while it is set.
 */
#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::cdlgrade {

namespace {

std::string clock(double seconds) {
    // Rounding comes before the split, so seconds carry over: 59.6 becomes 60 and prints as
    // "1:00".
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

std::string progressText(int done, int failed, int total, double elapsedSeconds, std::optional<double> underWay,
                         int columns) {
    std::vector<std::string> parts;
    parts.push_back(std::to_string(done) + "/" + std::to_string(total) + " frames");
    if (failed > 0) {
        parts.back() += " (" + std::to_string(failed) + " failed)";
    }
    // Needs done <= total, since std::clamp requires ordered bounds. With 12 of 48 done and
    // underWay 0.5, progress is 12.5.
    const double progress = done + std::clamp(underWay.value_or(0.0), 0.0, static_cast<double>(total - done));
    if (underWay && done < total && total > 0) {
        parts.push_back(std::to_string(static_cast<int>(100 * progress / total)) + "%");
    }
    // Without progress or elapsed time there is no rate to divide by, so placeholders are shown.
    if (progress > 0 && elapsedSeconds > 0) {
        // The average over the whole run: 12.5 frames in 5 s give 2.5 fps, and the remaining 35.5
        // frames print as "0:14 left".
        const double fps = progress / elapsedSeconds;
        char rate[32];
        if (fps >= 0.1) {
            std::snprintf(rate, sizeof rate, "%.1f fps", fps);
        } else {
            // Slow runs show the inverse, as one decimal would say little: 0.05 fps becomes "20 s
            // a frame".
            std::snprintf(rate, sizeof rate, "%.0f s a frame", 1 / fps);
        }
        parts.push_back(rate);
        parts.push_back(clock((total - progress) / fps) + " left");
    } else {
        parts.push_back("-- fps");
        parts.push_back("--:-- left");
    }
    const auto joined = [&] {
        std::string text;
        for (const std::string& part : parts) {
            text += (text.empty() ? "" : ", ") + part;
        }
        return text;
    };
    std::string text = joined();
    if (columns > 0) {
        // The last column stays free: a terminal that wraps on it would start a second line.
        const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 1));
        // Drops whole parts from the end. At 30 columns, "12/48 frames, 24.0 fps, 0:02 left" (33
        // characters) loses its time left and fits with 22.
        while (text.size() > room && parts.size() > 1) {
            parts.pop_back();
            text = joined();
        }
        text.resize(std::min(text.size(), room));
    }
    return text;
}

std::string progressLineText(int done, int failed, int total) {
    // The long long factor keeps 100 * done from overflowing int. 59 of 60 gives 98, and a total
    // of 0 gives 100.
    const long long share = total > 0 ? 100LL * done / total : 100;
    return "Progress: " + std::to_string(share) + "% (" + std::to_string(done) + "/" + std::to_string(total) +
           " frames" + (failed > 0 ? ", " + std::to_string(failed) + " failed" : std::string()) + ")";
}

ProgressLine::ProgressLine(std::FILE* stream, bool enabled, int total)
    : stream_(stream), enabled_(enabled), lines_(false), total_(total) {}

ProgressLine::ProgressLine(std::FILE* stream, ProgressStyle style, int total)
    : stream_(stream), enabled_(style == ProgressStyle::Redrawn), lines_(style == ProgressStyle::Lines),
      total_(total) {}

ProgressLine::~ProgressLine() { finish(); }

// Resetting shown_ makes a repeated call, such as the destructor's after an explicit one, print
// nothing.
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
    // The finished frame is now in done_, so its part goes back to zero rather than counting
    // twice. An empty value stays empty, which keeps the share hidden.
    underWay_ = underWay_ ? std::optional<double>(0.0) : std::nullopt;
    if (lines_) {
        std::fprintf(stream_, "%s\n", progressLineText(done_, failed_, total_).c_str());
        std::fflush(stream_);
    }
    draw(done_ >= total_);
}

void ProgressLine::underWay(double frames) {
    underWay_ = frames;
    draw(false);
}

void ProgressLine::draw(bool always) {
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // After clear, shown_ is false, so the next draw skips the 100 ms wait and restores the line.
    if (!always && shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDraw_ = now;
    // Carriage return and erase-to-end-of-line redraw the line in place.
    const std::string text =
        progressText(done_, failed_, total_, elapsedSeconds(), underWay_, terminalColumns(stream_));
    std::fprintf(stream_, "\r\033[K%s", text.c_str());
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

ProgressStyle progressStyle(std::FILE* terminal, bool quiet) {
    if (quiet) {
        return ProgressStyle::Off;
    }
    return progressWanted(terminal, quiet) ? ProgressStyle::Redrawn : ProgressStyle::Lines;
}

// A result of 0 makes progressText leave its text uncut.
int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

} // namespace velmora::cdlgrade
