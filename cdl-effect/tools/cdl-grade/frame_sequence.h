// Frame patterns and ranges ("in.####.exr" with "1001-1100"), and the plan of a run: which file is read
// and which is written for each frame, and what the outputs need before anything is written.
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

// A frame number has at most ten digits; wider fields are refused rather than padded.
inline constexpr int kMaxFrameDigits = 10;
// The frames of one run, counted over all its inputs: more than an hour of frames at 24 per second.
inline constexpr int kMaxFrames = 100000;

std::optional<FramePattern> findFramePattern(const std::string& path);
// The file name of a frame, written as printf's "%0Nd" writes it (frame -3 at four digits is "-003").
std::string framePath(const FramePattern& pattern, int frame);

// Frame lists as render farms and oiiotool write them: "1001-1100", "1-9x2" (every second), "1-10y3" (the
// frames that step skips), "10-1x-1" and "5-1" (backwards), "1-10:5" (interleaved: every fifth, then the
// ones between at half the step, and so on, in OpenCue's order), negative frames ("-10--1"), "3", and lists
// of these joined by commas, in the order given; at most kMaxFrames frames, each once. False with a
// one-line reason that quotes the part at fault.
bool parseFrameRange(const std::string& text, std::vector<int>* frames, std::string* error);

// The frames for which a file matching the pattern exists, ascending.
std::vector<int> framesOnDisk(const FramePattern& pattern);

// Frames first, first + step, ... up to last.
struct FrameSpan {
    int first = 0;
    int last = 0;
    int step = 1;
    long long count() const { return (static_cast<long long>(last) - first) / step + 1; }
};

// Spans as a short list: "1050-1051, 1060, 1070-1074x2"; past ten spans the rest are counted.
std::string frameList(const std::vector<FrameSpan>& spans);

struct FrameJob {
    std::string input;
    std::string output;
    std::optional<int> frame = std::nullopt; // the frame number, for an input frame pattern's frames
};

// Frames as a --frames list, runs at one step joined: "1001-1010", "1-9x2", "5,7,20-30".
std::string frameRangeText(const std::vector<int>& frames);

// Drops the jobs whose output exists (an output is only ever in place whole); how many it dropped.
std::size_t dropExistingOutputs(std::vector<FrameJob>* jobs);

struct FramePlan {
    std::vector<FrameJob> jobs;
    // An input pattern graded over the frames on disk that has gaps: the frames missing between its
    // first and last, at the step of those on disk, as spans (one for each gap, however wide).
    struct Gap {
        std::string pattern;
        std::vector<FrameSpan> missing;
        long long count = 0; // frames missing
    };
    std::vector<Gap> gaps;
};

// Each input is a file or a frame pattern (expanded over `frames`, or over the frames on disk when
// `frames` is empty); a name that exists is a file, whatever characters it holds. The output is one
// file (for one input file), a folder (an existing one, or a name ending in '/'), where each output
// takes its input's file name, or a frame pattern, filled with each input's frame number. Folders are
// not made here. False with a one-line reason.
bool planFrames(const std::vector<std::string>& inputs, const std::string& output, const std::string& frames,
                FramePlan* plan, std::string* error);

// False with a reason naming --in-place when an output is one of the inputs: the same path, or the
// same file through a link.
bool checkOutputsAreNotInputs(const std::vector<FrameJob>& jobs, std::string* error);

// The output folders that do not exist yet, each with the ones above it that are missing, parents
// first; false with the reason when one cannot be made (a file is in the way).
bool missingFolders(const std::vector<FrameJob>& jobs, std::vector<std::string>* folders, std::string* error);

// Makes the folders, parents first, which missingFolders listed; false with the reason, having
// removed those it made.
bool makeFolders(const std::vector<std::string>& folders, std::string* error);
// Removes the folders that makeFolders made, children first, where they are still empty.
void removeFolders(const std::vector<std::string>& folders);

} // namespace velmora::cdlgrade
