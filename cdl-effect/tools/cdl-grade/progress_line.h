// The progress of a run: on a terminal one line of frames done, how far the frames under way are, frames
// per second and the time left, redrawn in place (cut to the terminal's width, so that it stays one
// line); elsewhere (a render farm's log) one plain line per finished frame, "Progress: 45% (27/60
// frames)", with no carriage returns, as job managers' progress parsers read it.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace velmora::cdlgrade {

// "12/48 frames, 24.0 fps, 0:02 left", with "(1 failed)" after the count when frames failed. With
// `underWay`, the part of the unfinished frames that is done (in frames: 0.37 is a third of one), the
// whole run's share follows the count while frames remain ("0/1 frames, 37%, ...") and the rate and
// time left count it in. With `columns` above 0 the text fits in one fewer: the time left, the rate
// and the share go first, then the count is cut.
std::string progressText(int done, int failed, int total, double elapsedSeconds,
                         std::optional<double> underWay = std::nullopt, int columns = 0);

// "Progress: 45% (27/60 frames)", with ", 1 failed" inside the brackets when frames failed; the share
// is rounded down, so 100% means every frame has ended.
std::string progressLineText(int done, int failed, int total);

enum class ProgressStyle {
    Off,
    Redrawn, // one line redrawn in place, on a terminal
    Lines,   // a plain line per finished frame
};

// Not thread-safe: the run serializes its calls (and those of its messages) under one lock.
class ProgressLine {
public:
    // Draws only when `enabled`; see progressWanted.
    ProgressLine(std::FILE* stream, bool enabled, int total);
    ProgressLine(std::FILE* stream, ProgressStyle style, int total);
    ~ProgressLine();

    // A frame has finished (well or not); redraws at most ten times a second, and always for the last.
    void frameDone(bool ok);
    // How much of the frames under way is done, in frames (see progressText); redraws as frameDone
    // does. The share is shown from the first call on.
    void underWay(double frames);
    // Clears the line so that a message can be printed, then redraws it at the next frame.
    void clear();
    // Ends the line, so that what follows starts on a line of its own.
    void finish();
    int done() const { return done_; }
    int failed() const { return failed_; }
    double elapsedSeconds() const;

private:
    void draw(bool always);

    std::FILE* stream_;
    bool enabled_;   // redrawn
    bool lines_;     // plain lines
    int total_;
    int done_ = 0;
    int failed_ = 0;
    std::optional<double> underWay_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

// A progress line is drawn only on a terminal, and not with --quiet.
bool progressWanted(std::FILE* stream, bool quiet);

// Redrawn on `terminal` when it is one; otherwise plain lines (written to the run's other output, where
// its summary goes); nothing with --quiet.
ProgressStyle progressStyle(std::FILE* terminal, bool quiet);

// The width of the terminal on `stream` in columns; 0 when it is not a terminal or does not say.
int terminalColumns(std::FILE* stream);

} // namespace velmora::cdlgrade
