/*
 * Turns input names, an output name and a frame list into a list of jobs, each with one file to
 * read and one to write. planFrames drives this: findFramePattern splits a name around its frame
 * field, parseFrameRange or framesOnDisk supplies the numbers, and framePath puts each number back
 * into a name. The other functions work on the finished jobs: dropping those already written,
 * refusing outputs that are also inputs, and making the folders they need. missingFolders must run
 * before makeFolders, since its parents-first list is what makeFolders and removeFolders rely on.
 * Failures come back as false with a reason in *error.
 */
#include "frame_sequence.h"

#include "number_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <system_error>

#include <sys/stat.h>

namespace velmora::cdlgrade {

namespace fs = std::filesystem;

// Returns at the first field met from the end, so "a.##.%04d.exr" gives the "%04d" field and
// leaves "##" in the prefix as plain text. The prefix keeps the folder: "shots/in.####.exr" gives
// "shots/in.", ".exr" and 4.
std::optional<FramePattern> findFramePattern(const std::string& path) {
    // The first character after the last slash bounds every backward step below, so a '#' in a
    // folder's name is not taken for a frame field.
    const std::size_t nameStart = path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
    // Scan from the end for the last field.
    for (std::size_t end = path.size(); end > nameStart; --end) {
        const char c = path[end - 1];
        if (c == '#' || c == '@') {
            std::size_t begin = end - 1;
            // A run is of one character: in "a#@.exr" the field is the '@' alone, one digit wide,
            // and the '#' stays in the prefix.
            while (begin > nameStart && path[begin - 1] == c) {
                --begin;
            }
            const int run = static_cast<int>(end - begin);
            return FramePattern{path.substr(0, begin), path.substr(end), c == '#' && run == 1 ? 4 : run};
        }
        // Any 'd' in the name is tried. In "in.%04d.dpx" the 'd' of "dpx" has no '%' before it, so
        // the scan goes on to the field.
        if (c == 'd') {
            // "%d" or "%0Nd" ending here
            std::size_t p = end - 1;
            std::size_t digitsBegin = p;
            while (digitsBegin > nameStart && std::isdigit(static_cast<unsigned char>(path[digitsBegin - 1]))) {
                --digitsBegin;
            }
            if (digitsBegin > nameStart && path[digitsBegin - 1] == '%') {
                int width = 1;
                // Without digits the field is "%d", and width 1 means no padding. The clamp below
                // gives "%0d" the same width.
                if (digitsBegin < p) {
                    if (path[digitsBegin] != '0') {
                        continue; // "%4d" pads with blanks: not a file-name convention
                    }
                    // A width beyond int is kept as the largest, to be refused as too wide.
                    width = std::max(parseInteger<int>(std::string_view(path).substr(digitsBegin, p - digitsBegin))
                                         .value_or(std::numeric_limits<int>::max()),
                                     1);
                }
                return FramePattern{path.substr(0, digitsBegin - 1), path.substr(end), width};
            }
        }
    }
    return std::nullopt;
}

// Prefix, sign, padded digits and suffix are joined in that order. The value is widened before it
// is negated, since the lowest int has no positive counterpart.
std::string framePath(const FramePattern& pattern, int frame) {
    // As printf's "%0Nd" writes it: the sign counts in the width, so frame -3 at four digits is "-003".
    std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
    const int width = pattern.digits - (frame < 0 ? 1 : 0);
    // A number longer than the field is written in full: frame 12345 at four digits is "12345".
    // Cutting it would give two frames one name.
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return pattern.prefix + (frame < 0 ? "-" : "") + digits + pattern.suffix;
}

namespace {

// One part of a frame list: "A", "A-B", or "A-B" with a step after 'x' (every step-th frame), 'y' (the
// frames that step skips) or ':' (every step-th frame, then the ones between at half the step, and so on,
// as OpenCue interleaves them). A negative step counts down, from A above B; a positive one goes either way.
// False with the reason in *why (empty where the text is simply not a range), or with *tooMany set when
// the part holds more than `room` frames.
bool parseFramePart(const std::string& part, std::vector<int>* frames, std::size_t room, std::string* why,
                    bool* tooMany) {
    // Frames are appended only after every check below has passed, so a refused part adds nothing
    // to *frames.
    std::string span = part, stepText;
    char kind = 'x';
    // "1-10y3" splits into the span "1-10", the kind 'y' and the step "3". Without a step the kind
    // stays 'x' and the step 1, which gives every frame.
    if (const auto at = part.find_first_of("xy:"); at != std::string::npos) {
        span = part.substr(0, at);
        stepText = part.substr(at + 1);
        kind = part[at];
        if (stepText.empty()) {
            *why = "no step after '" + std::string(1, kind) + "'";
            return false;
        }
    }
    // The separating '-' is one that follows a digit, so "-5--1" is -5 to -1.
    std::size_t dash = std::string::npos;
    // Starting at 1 leaves a leading '-' as the sign of the first number. In "-10--1" the '-' at
    // index 3 follows a digit and separates; the rest, "-1", keeps its own sign.
    for (std::size_t i = 1; i < span.size(); ++i) {
        if (span[i] == '-' && std::isdigit(static_cast<unsigned char>(span[i - 1]))) {
            dash = i;
            break;
        }
    }
    // A single frame is a range that ends where it starts, so the code below needs no case for it.
    const auto first = parseInteger<int>(dash == std::string::npos ? span : span.substr(0, dash));
    const auto last = dash == std::string::npos ? first : parseInteger<int>(span.substr(dash + 1));
    // *why stays empty here, and the caller then gives its general message with the examples.
    if (!first || !last) {
        return false;
    }
    if (dash == std::string::npos && !stepText.empty()) {
        *why = "a step needs a range before it";
        return false;
    }
    int step = 1;
    if (!stepText.empty()) {
        const auto parsed = parseInteger<int>(stepText);
        if (!parsed || *parsed == 0 || *parsed == std::numeric_limits<int>::min()) {
            *why = parsed ? "the step is 0" : "";
            return false;
        }
        step = *parsed;
    }
    if (step < 0 && *last > *first) {
        *why = "a negative step counts down, and " + std::to_string(*first) + " is below " + std::to_string(*last);
        return false;
    }
    // The direction comes from the order of the ends, not from the sign of the step, so "5-1" and
    // "5-1x-1" both count down. long long holds the size of a range that spans all of int.
    const long long from = *first, to = *last, dir = to >= from ? 1 : -1, size = std::abs(to - from) + 1;
    const long long stride = std::abs(static_cast<long long>(step));
    // For "1-10" with step 3 this is 9 / 3 + 1 = 4 frames (1, 4, 7, 10). So 'x' gives 4 frames,
    // 'y' the other 6 and ':' all 10.
    const long long stepped = (size - 1) / stride + 1;
    const long long count = kind == 'x' ? stepped : kind == 'y' ? size - stepped : size;
    // The count is worked out and checked before anything is stored, so a range of billions is
    // refused without using memory for it. For ':' the check also bounds the size of `taken`
    // below.
    if (count > static_cast<long long>(room)) {
        *tooMany = true;
        return false;
    }
    // k counts places from the first frame, whichever way the range runs. The result lies between
    // the two ends, so it fits an int.
    const auto frame = [&](long long k) { return static_cast<int>(from + dir * k); };
    if (kind == 'x') {
        for (long long k = 0; k < size; k += stride) {
            frames->push_back(frame(k));
        }
    } else if (kind == 'y') {
        for (long long k = 0; k < size; ++k) {
            // With 1-10y3 the places 0, 3, 6 and 9 are left out, which gives 2, 3, 5, 6, 8, 9.
            if (k % stride != 0) {
                frames->push_back(frame(k));
            }
        }
    } else {
        std::vector<bool> taken(static_cast<std::size_t>(size));
        // Each pass halves the stride and starts one place later. For 1-10:5 stride 5 gives 1, 6;
        // stride 2 from place 1 gives 2, 4, 8, 10; stride 1 from place 2 gives 3, 5, 7, 9.
        // Starting later loses no frame: pass n itself visits place n, so the places before the
        // last pass's start are already taken.
        for (long long s = stride, offset = 0; s > 0; s /= 2, ++offset) {
            for (long long k = offset; k < size; k += s) {
                if (!taken[static_cast<std::size_t>(k)]) {
                    taken[static_cast<std::size_t>(k)] = true;
                    frames->push_back(frame(k));
                }
            }
        }
    }
    return true;
}

} // namespace

// On failure *frames may still hold the parts read before the bad one, or the whole list when a
// frame is listed twice, so callers must not use it then.
bool parseFrameRange(const std::string& text, std::vector<int>* frames, std::string* error) {
    frames->clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string why;
        bool tooMany = false;
        // The room left shrinks with each part, so the limit holds for the whole list. It can't go
        // below zero, because no part is accepted that exceeds it.
        if (!parseFramePart(part, frames, static_cast<std::size_t>(kMaxFrames) - frames->size(), &why, &tooMany)) {
            if (tooMany) {
                *error = "the frame list '" + text + "' holds more than " + std::to_string(kMaxFrames) +
                         " frames, the most for one run";
            } else {
                *error = "bad frame range '" + part + "' in '" + text + "'" + (why.empty() ? "" : ": " + why) +
                         " (for example 1001-1100, 1-99x2, 1-10y3, 10-1x-1, 1-10:5, -5--1, 7)";
            }
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // A copy is sorted, because *frames must keep the order in which the user gave the frames.
    // Sorting brings equal frames together: "1-5,3" is refused for frame 3.
    std::vector<int> sorted = *frames;
    std::sort(sorted.begin(), sorted.end());
    if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end()) {
        *error = "frame " + std::to_string(*twice) + " is listed twice in '" + text + "'";
        return false;
    }
    return true;
}

namespace {

// Calls `take` with the frame-number text of each name in the pattern's folder that has the pattern's
// prefix and suffix and a whole number between them, however it is padded.
template <typename Take> void numberedNames(const FramePattern& pattern, Take take) {
    // The prefix may hold a folder, which is split off here because directory entries are compared
    // by file name alone. The folder keeps its slash, so a prefix such as "/in." still reads the
    // root.
    const std::size_t slash = pattern.prefix.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : pattern.prefix.substr(0, slash + 1);
    const std::string namePrefix = slash == std::string::npos ? pattern.prefix : pattern.prefix.substr(slash + 1);
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty loop, and the callers see
    // no frames.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The length check demands at least one character for the number and keeps prefix and
        // suffix from overlapping. Without it "in.exr" would pass for "in.####.exr", its one dot
        // counted in both "in." and ".exr".
        if (name.size() <= namePrefix.size() + pattern.suffix.size() || name.compare(0, namePrefix.size(), namePrefix) != 0 ||
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) {
            continue;
        }
        const std::string number =
            name.substr(namePrefix.size(), name.size() - namePrefix.size() - pattern.suffix.size());
        if (const auto frame = parseInteger<int>(number)) {
            take(*frame, number);
        }
    }
}

} // namespace

// numberedNames accepts any padding, so each name is kept only if framePath would write it the
// same way. For "####" the file numbered "0007" counts, and "7" or "00007" does not. The set puts
// the frames in the ascending order that missingFrames needs.
std::vector<int> framesOnDisk(const FramePattern& pattern) {
    std::set<int> found;
    numberedNames(pattern, [&](int frame, const std::string& number) {
        if (framePath(pattern, frame) == pattern.prefix + number + pattern.suffix) {
            found.insert(frame);
        }
    });
    return {found.begin(), found.end()};
}

namespace {

// Where no file matches a pattern, the names on disk that differ from it only in the padding of their
// frame numbers, as a hint naming the pattern that matches them; empty when there are none.
std::string paddingHint(const FramePattern& pattern) {
    // Ordered by frame, so the first and last entries are the ends quoted in the hint. Where two
    // names hold one frame, as "7" and "007" do, the first one met is kept.
    std::map<int, std::string> found; // frame -> its number as written
    bool padded = false;               // some number is written with leading zeros
    std::size_t width = 0;
    numberedNames(pattern, [&](int frame, const std::string& number) {
        found.emplace(frame, number);
        // The sign is skipped when looking for a leading zero but counts in the width, as in
        // framePath: "-003" is four wide. A lone "0" is not padding.
        const std::size_t lead = number[0] == '-' ? 1 : 0;
        if (number.size() > lead + 1 && number[lead] == '0') {
            padded = true;
            width = std::max(width, number.size());
        }
    });
    if (found.empty()) {
        return "";
    }
    // For "in.####.exr" with in.00001.exr on disk the width is 5, and the hint names in.%05d.exr.
    const std::string field = padded ? "%0" + std::to_string(width) + "d" : "%d";
    const std::string first = pattern.prefix + found.begin()->second + pattern.suffix;
    const std::string last = pattern.prefix + found.rbegin()->second + pattern.suffix;
    return std::to_string(found.size()) + (found.size() == 1 ? " frame" : " frames") + " on disk (" + first +
           (found.size() > 1 ? " to " + last : "") + ") " + (found.size() == 1 ? "is" : "are") +
           (padded ? " padded to " + std::to_string(width) + " digits" : " not padded") + ": " + pattern.prefix +
           field + pattern.suffix + " matches them";
}

} // namespace

std::string frameList(const std::vector<FrameSpan>& spans) {
    constexpr std::size_t kShown = 10;
    std::string text;
    // Counts frames, not spans: an eleventh span of 20 frames reads "and 20 more".
    long long rest = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const FrameSpan& s = spans[i];
        if (i >= kShown) {
            rest += s.count();
            continue;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(s.first);
        if (s.last != s.first) {
            text += "-" + std::to_string(s.last) + (s.step > 1 ? "x" + std::to_string(s.step) : std::string());
        }
    }
    if (rest > 0) {
        text += " and " + std::to_string(rest) + " more";
    }
    return text;
}

namespace {

// The frames missing between the first and the last, at the step the frames on disk share (every
// second frame rendered is no gap).
FramePlan::Gap missingFrames(const std::string& pattern, const std::vector<int>& onDisk) {
    // The common step is the greatest common divisor of the distances between neighbours; starting
    // from 0 works because gcd(0, n) is n. Frames 1, 3, 5, 9 lie 2, 2 and 4 apart, so the step is
    // 2 and frame 7 is missing. The frames must be ascending.
    long long step = 0;
    for (std::size_t i = 1; i < onDisk.size(); ++i) {
        step = std::gcd(step, static_cast<long long>(onDisk[i]) - onDisk[i - 1]);
    }
    FramePlan::Gap gap{pattern, {}, 0};
    // With fewer than two frames the step stays 0 and there is no gap to report.
    for (std::size_t i = 1; i < onDisk.size() && step > 0; ++i) {
        if (static_cast<long long>(onDisk[i]) - onDisk[i - 1] > step) {
            // The span runs from one step after the frame before the gap to one step before the
            // frame after it; for 5 and 9 at step 2 both ends are 7.
            gap.missing.push_back({static_cast<int>(onDisk[i - 1] + step), static_cast<int>(onDisk[i] - step),
                                   static_cast<int>(step)});
            gap.count += gap.missing.back().count();
        }
    }
    return gap;
}

// A path that names the same place however it is written, resolving the links of its folder; the
// folder's form is kept for the next path in it, as runs write thousands of files into few folders.
class PathKeys {
public:
    // Resolves only the folder and keeps the last name as written, so a file that is itself a link
    // has a different key from its target. checkOutputsAreNotInputs compares the files themselves
    // for that case.
    std::string key(const std::string& path) {
        const fs::path p(path);
        const std::string folder = p.parent_path().string();
        auto at = folders_.find(folder);
        if (at == folders_.end()) {
            std::error_code ec;
            // weakly_canonical accepts a folder that does not exist yet, which output folders may
            // not. An empty folder means the current one, so "a.exr" and "./a.exr" share a key. On
            // an error the folder is used as written.
            fs::path canonical = fs::weakly_canonical(folder.empty() ? fs::path(".") : fs::path(folder), ec);
            at = folders_.emplace(folder, ec ? folder : canonical.string()).first;
        }
        return (fs::path(at->second) / p.filename()).string();
    }

private:
    // Folder as written to its resolved form. Entries are not refreshed, so a PathKeys should not
    // outlive a change to the folders.
    std::map<std::string, std::string> folders_;
};

// Lets planFrames take an existing file called "in.####.exr" as that file before looking for a
// pattern. A path that can't be examined counts as no file.
bool isFileName(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

} // namespace

bool planFrames(const std::vector<std::string>& inputs, const std::string& output, const std::string& frames,
                FramePlan* plan, std::string* error) {
    *plan = FramePlan();
    // A reference into *plan, so jobs are added to the caller's plan directly and a failed call
    // can leave some there.
    std::vector<FrameJob>& jobs = plan->jobs;
    std::error_code ec;
    const bool toFolder = !output.empty() && (output.back() == '/' || fs::is_directory(output, ec));
    // A folder or an existing file wins over a pattern, even when its name holds '#' or "%04d".
    const auto outPattern = toFolder || isFileName(output) ? std::nullopt : findFramePattern(output);
    // True means refused, with *error set. It runs before framePath is called, so a huge width
    // never becomes a string of that length.
    const auto tooWide = [&](const std::string& name, const FramePattern& pattern) {
        if (pattern.digits <= kMaxFrameDigits) {
            return false;
        }
        *error = "the frame field of " + name + " pads to " + std::to_string(pattern.digits) +
                 " digits; a frame number has at most " + std::to_string(kMaxFrameDigits);
        return true;
    };
    if (outPattern && tooWide(output, *outPattern)) {
        return false;
    }
    std::vector<int> range;
    if (!frames.empty() && !parseFrameRange(frames, &range, error)) {
        return false;
    }
    bool anyPattern = false;
    for (const std::string& input : inputs) {
        const auto pattern = isFileName(input) ? std::nullopt : findFramePattern(input);
        if (!pattern) {
            if (outPattern) {
                *error = "the output " + output + " is a frame pattern, but the input " + input + " is not";
                return false;
            }
            // A plain file's job carries no frame number, even when its name holds digits.
            jobs.push_back({input, toFolder ? (fs::path(output) / fs::path(input).filename()).string() : output});
            continue;
        }
        anyPattern = true;
        if (tooWide(input, *pattern)) {
            return false;
        }
        // Without this the frames of the pattern would all go to one file name.
        if (!toFolder && !outPattern) {
            *error = "the input " + input + " is a frame pattern: the output must be a folder or a frame pattern";
            return false;
        }
        // Frames from a list keep the list's order and are not looked up on disk here; frames
        // found on disk are ascending.
        const std::vector<int> numbers = frames.empty() ? framesOnDisk(*pattern) : range;
        // A list can be empty too: "1-10y1" parses, but a step of 1 skips nothing. The padding
        // hint is sought only when the disk was searched.
        if (numbers.empty()) {
            const std::string hint = frames.empty() ? paddingHint(*pattern) : "";
            *error = hint.empty() ? "no frames of " + input + " found; name them with --frames"
                                  : "no frames of " + input + " found, which pads frame numbers to " +
                                        std::to_string(pattern->digits) + " digits; the " + hint;
            return false;
        }
        // parseFrameRange bounds one list, but that list is applied to each input pattern. Two
        // patterns with 60000 frames each are refused here.
        if (jobs.size() + numbers.size() > static_cast<std::size_t>(kMaxFrames)) {
            *error = "the inputs hold more than " + std::to_string(kMaxFrames) +
                     " frames, the most for one run; choose some with --frames";
            return false;
        }
        // Gaps are reported only for frames found on disk; with a list the user chose which frames
        // to leave out.
        if (frames.empty()) {
            if (FramePlan::Gap gap = missingFrames(input, numbers); gap.count > 0) {
                plan->gaps.push_back(std::move(gap));
            }
        }
        for (int frame : numbers) {
            const std::string in = framePath(*pattern, frame);
            // *outPattern has a value here when the output is no folder, because the check above
            // returned when it was neither.
            jobs.push_back({in,
                            toFolder ? (fs::path(output) / fs::path(in).filename()).string()
                                     : framePath(*outPattern, frame),
                            frame});
        }
    }
    // Checked after the loop, since one pattern among the inputs is enough; plain files beside it
    // are still processed once each.
    if (!frames.empty() && !anyPattern) {
        *error = "--frames needs an input frame pattern such as in.####.exr";
        return false;
    }
    // Every input either adds a job or returns an error, so this is reached with no jobs only when
    // there were no inputs.
    if (jobs.empty()) {
        *error = "no input image";
        return false;
    }
    if (jobs.size() > 1 && !toFolder && !outPattern) {
        *error = "several inputs need an output folder or frame pattern";
        return false;
    }
    // Two inputs may lead to one output, as a/x.exr and b/x.exr do in a single folder, and the
    // second would replace the first. emplace leaves the earlier entry in place, so the message
    // can name both inputs.
    PathKeys keys;
    std::map<std::string, std::string> written;
    for (const FrameJob& job : jobs) {
        const auto [at, fresh] = written.emplace(keys.key(job.output), job.input);
        if (!fresh) {
            *error = job.input + " and " + at->second + " would both be written to " + job.output;
            return false;
        }
    }
    return true;
}

std::string frameRangeText(const std::vector<int>& frames) {
    std::string text;
    // Takes the longest run at each place, or one frame when fewer than three fit: 1, 2, 4, 6, 8
    // becomes "1,2-8x2", since 1 and 2 alone are too few. The step can be negative, as the order
    // given is kept.
    for (std::size_t i = 0; i < frames.size();) {
        // The longest run from here at the step to the next frame; two frames alone stay a list.
        std::size_t end = i + 1;
        const long long step = end < frames.size() ? static_cast<long long>(frames[end]) - frames[i] : 0;
        while (end < frames.size() && static_cast<long long>(frames[end]) - frames[end - 1] == step) {
            ++end;
        }
        // A step of 0 means the last frame or a repeated one. Both are written singly, as the
        // parser refuses a step of 0.
        if (end - i < 3 || step == 0) {
            end = i + 1;
        }
        text += (text.empty() ? "" : ",") + std::to_string(frames[i]);
        if (end - i > 1) {
            text += "-" + std::to_string(frames[end - 1]);
            // A step of -1 needs no suffix, because parseFrameRange counts "10-1" down by itself.
            // Frames 10, 8, 6 need one and become "10-6x-2".
            if (step != 1 && step != -1) {
                text += "x" + std::to_string(step);
            }
        }
        i = end;
    }
    return text;
}

std::size_t dropExistingOutputs(std::vector<FrameJob>* jobs) {
    const std::size_t before = jobs->size();
    // stat follows links, so a link to a regular file counts as an existing output. A job whose
    // output can't be examined or is a folder stays, and the remaining jobs keep their order.
    jobs->erase(std::remove_if(jobs->begin(), jobs->end(),
                               [](const FrameJob& job) {
                                   struct stat info {};
                                   return ::stat(job.output.c_str(), &info) == 0 && S_ISREG(info.st_mode);
                               }),
                jobs->end());
    return before - jobs->size();
}

// All inputs are indexed before any output is checked, since the output of one job may be the
// input of a later one. The maps point at strings inside `jobs`, which must stay unchanged
// meanwhile.
bool checkOutputsAreNotInputs(const std::vector<FrameJob>& jobs, std::string* error) {
    PathKeys keys;
    std::map<std::string, const std::string*> byPath;
    // Device and inode number together identify a file, so this finds hard links, and symbolic
    // links as stat follows them.
    std::map<std::pair<dev_t, ino_t>, const std::string*> byFile;
    for (const FrameJob& job : jobs) {
        byPath.emplace(keys.key(job.input), &job.input);
        struct stat info {};
        // An input that does not exist is known by its path alone.
        if (::stat(job.input.c_str(), &info) == 0) {
            byFile.emplace(std::make_pair(info.st_dev, info.st_ino), &job.input);
        }
    }
    for (const FrameJob& job : jobs) {
        const std::string* input = nullptr;
        std::string how;
        // The path is tried first: it needs no existing file and gives the plainer message. An
        // output that doesn't exist can't be a link to an input, so a failed stat below ends the
        // check.
        if (const auto at = byPath.find(keys.key(job.output)); at != byPath.end()) {
            input = at->second;
        } else if (struct stat info {}; ::stat(job.output.c_str(), &info) == 0) {
            if (const auto same = byFile.find({info.st_dev, info.st_ino}); same != byFile.end()) {
                input = same->second;
                how = ", the same file through a link";
            }
        }
        if (input) {
            *error = "the output " + job.output + " is the input " + *input + how +
                     "; grading into the inputs replaces them, which needs --in-place";
            return false;
        }
    }
    return true;
}

bool missingFolders(const std::vector<FrameJob>& jobs, std::vector<std::string>* folders, std::string* error) {
    folders->clear();
    std::set<std::string> seen;
    for (const FrameJob& job : jobs) {
        const fs::path folder = fs::path(job.output).parent_path();
        // An empty folder is the current one and needs no making. `seen` spares the disk checks
        // for the many jobs that share a folder.
        if (folder.empty() || !seen.insert(folder.string()).second) {
            continue;
        }
        // Up to the nearest one that exists, which must be a folder.
        std::vector<std::string> missing;
        fs::path at = folder;
        std::error_code ec;
        // Collects from the deepest folder upwards. For "out/a/b" with only "out" present it
        // gathers "out/a/b", then "out/a". A relative path with nothing present runs out and
        // leaves `at` empty.
        while (!at.empty() && !fs::exists(at, ec)) {
            missing.push_back(at.string());
            at = at.parent_path();
        }
        if (!at.empty() && !fs::is_directory(at, ec)) {
            *error = at == folder ? "the output folder " + folder.string() + " is a file"
                                  : "cannot make the folder " + folder.string() + ": " + at.string() + " is a file";
            return false;
        }
        // Reversed, the list has parents first, as makeFolders needs. The search keeps a shared
        // parent single: "out/a" and "out/b" both need "out".
        for (auto m = missing.rbegin(); m != missing.rend(); ++m) {
            if (std::find(folders->begin(), folders->end(), *m) == folders->end()) {
                folders->push_back(*m);
            }
        }
    }
    return true;
}

bool makeFolders(const std::vector<std::string>& folders, std::string* error) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code ec;
        // create_directory makes one level, which is why parents must come first. It returns false
        // without an error when the folder already exists, and that is no failure.
        if (!fs::create_directory(folders[i], ec) && ec) {
            *error = "cannot make the folder " + folders[i] + ": " + ec.message();
            removeFolders({folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i)});
            return false;
        }
    }
    return true;
}

void removeFolders(const std::vector<std::string>& folders) {
    // Backwards, so that a child is gone before its parent is tried; a parent that still holds a
    // folder would not be removed. Errors are ignored, and a folder with files in it stays.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        std::error_code ec;
        fs::remove(*f, ec); // only an empty folder goes
    }
}

} // namespace velmora::cdlgrade
