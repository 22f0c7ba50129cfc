// The one-line progress display of a run over many frames: frames done, frames per second and the time
// left, redrawn in place on a terminal and never written anywhere else.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace velmora::cdlgrade {

// "12/48 frames, 23.4 fps, 0:02 left", with "(1 failed)" after the count when frames failed.
std::string progressText(int done, int failed, int total, double elapsedSeconds);

class ProgressLine {
public:
    // Draws only when `enabled`; see progressWanted.
    ProgressLine(std::FILE* stream, bool enabled, int total);
    ~ProgressLine();

    // A frame has finished (well or not); redraws at most ten times a second, and always for the last.
    void frameDone(bool ok);
    // Clears the line so that a message can be printed, then redraws it at the next frame.
    void clear();
    // Ends the line, so that what follows starts on a line of its own.
    void finish();
    int done() const { return done_; }
    int failed() const { return failed_; }
    double elapsedSeconds() const;

private:
    std::FILE* stream_;
    bool enabled_;
    int total_;
    int done_ = 0;
    int failed_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

// A progress line is drawn only on a terminal, and not with --quiet.
bool progressWanted(std::FILE* stream, bool quiet);

} // namespace velmora::cdlgrade
