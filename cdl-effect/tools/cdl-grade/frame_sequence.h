// Frame patterns and ranges ("in.####.exr" with "1001-1100"), and the plan of a run: which file is read
// and which is written for each frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

// The frame-number field of a file name: a run of '#' (one digit each, except that a single '#' is four
// digits, as OpenImageIO reads it), a run of '@' (one digit each), or a printf field "%d" or "%0Nd".
// The last field in the file name counts; folders are not searched.
struct FramePattern {
    std::string prefix;
    std::string suffix;
    int digits = 0; // the number is padded with zeros to this many digits
};

std::optional<FramePattern> findFramePattern(const std::string& path);
std::string framePath(const FramePattern& pattern, int frame);

// "1001-1100", "1-9x2" (every second), "5-1" (backwards), "3" and lists of these joined by commas.
bool parseFrameRange(const std::string& text, std::vector<int>* frames, std::string* error);

// The frames for which a file matching the pattern exists, ascending.
std::vector<int> framesOnDisk(const FramePattern& pattern);

struct FrameJob {
    std::string input;
    std::string output;
};

// Each input is a file or a frame pattern (expanded over `frames`, or over the frames on disk when
// `frames` is empty). The output is one file (for one input file), a folder (an existing one, or a name
// ending in '/'), where each output takes its input's file name, or a frame pattern, filled with each
// input's frame number. Folders are not made here. False with a one-line reason.
bool planFrames(const std::vector<std::string>& inputs, const std::string& output, const std::string& frames,
                std::vector<FrameJob>* jobs, std::string* error);

} // namespace velmora::cdlgrade
