#include "frame_sequence.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace velmora::cdlgrade {

namespace fs = std::filesystem;

std::optional<FramePattern> findFramePattern(const std::string& path) {
    const std::size_t nameStart = path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
    // Scan from the end for the last field.
    for (std::size_t end = path.size(); end > nameStart; --end) {
        const char c = path[end - 1];
        if (c == '#' || c == '@') {
            std::size_t begin = end - 1;
            while (begin > nameStart && path[begin - 1] == c) {
                --begin;
            }
            const int run = static_cast<int>(end - begin);
            return FramePattern{path.substr(0, begin), path.substr(end), c == '#' && run == 1 ? 4 : run};
        }
        if (c == 'd') {
            // "%d" or "%0Nd" ending here
            std::size_t p = end - 1;
            std::size_t digitsBegin = p;
            while (digitsBegin > nameStart && std::isdigit(static_cast<unsigned char>(path[digitsBegin - 1]))) {
                --digitsBegin;
            }
            if (digitsBegin > nameStart && path[digitsBegin - 1] == '%') {
                int width = 1;
                if (digitsBegin < p) {
                    if (path[digitsBegin] != '0') {
                        continue; // "%4d" pads with blanks: not a file-name convention
                    }
                    std::from_chars(path.data() + digitsBegin, path.data() + p, width);
                    width = std::max(width, 1);
                }
                return FramePattern{path.substr(0, digitsBegin - 1), path.substr(end), width};
            }
        }
    }
    return std::nullopt;
}

std::string framePath(const FramePattern& pattern, int frame) {
    std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
    if (static_cast<int>(digits.size()) < pattern.digits) {
        digits.insert(0, pattern.digits - digits.size(), '0');
    }
    return pattern.prefix + (frame < 0 ? "-" : "") + digits + pattern.suffix;
}

namespace {

bool parseInt(const std::string& text, int* value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

bool parseFrameRange(const std::string& text, std::vector<int>* frames, std::string* error) {
    frames->clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto bad = [&] {
            *error = "bad frame range '" + part + "' in '" + text + "' (for example 1001-1100, 1-9x2, 7)";
            return false;
        };
        std::string span = part, stepText;
        if (const auto x = part.find('x'); x != std::string::npos) {
            span = part.substr(0, x);
            stepText = part.substr(x + 1);
        }
        // The separating '-' is one that follows a digit, so "-5--1" is -5 to -1.
        std::size_t dash = std::string::npos;
        for (std::size_t i = 1; i < span.size(); ++i) {
            if (span[i] == '-' && std::isdigit(static_cast<unsigned char>(span[i - 1]))) {
                dash = i;
                break;
            }
        }
        int first = 0, last = 0, step = 1;
        if (dash == std::string::npos) {
            if (!parseInt(span, &first) || !stepText.empty()) {
                return bad();
            }
            last = first;
        } else if (!parseInt(span.substr(0, dash), &first) || !parseInt(span.substr(dash + 1), &last)) {
            return bad();
        }
        if (!stepText.empty() && (!parseInt(stepText, &step) || step <= 0)) {
            return bad();
        }
        const long long count = (std::abs(static_cast<long long>(last) - first)) / step + 1;
        if (count + static_cast<long long>(frames->size()) > 10'000'000) {
            *error = "frame range '" + text + "' is too long";
            return false;
        }
        const int dir = last >= first ? 1 : -1;
        for (long long k = 0; k < count; ++k) {
            frames->push_back(static_cast<int>(first + dir * k * step));
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

std::vector<int> framesOnDisk(const FramePattern& pattern) {
    const std::size_t slash = pattern.prefix.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : pattern.prefix.substr(0, slash + 1);
    const std::string namePrefix = slash == std::string::npos ? pattern.prefix : pattern.prefix.substr(slash + 1);
    std::set<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= namePrefix.size() + pattern.suffix.size() || name.compare(0, namePrefix.size(), namePrefix) != 0 ||
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) {
            continue;
        }
        const std::string number =
            name.substr(namePrefix.size(), name.size() - namePrefix.size() - pattern.suffix.size());
        int frame = 0;
        if (number.find_first_not_of("-0123456789") == std::string::npos && parseInt(number, &frame) &&
            framePath(pattern, frame) == (pattern.prefix + number + pattern.suffix)) {
            found.insert(frame);
        }
    }
    return {found.begin(), found.end()};
}

bool planFrames(const std::vector<std::string>& inputs, const std::string& output, const std::string& frames,
                std::vector<FrameJob>* jobs, std::string* error) {
    jobs->clear();
    std::error_code ec;
    const bool toFolder = !output.empty() && (output.back() == '/' || fs::is_directory(output, ec));
    const auto outPattern = toFolder ? std::nullopt : findFramePattern(output);
    std::vector<int> range;
    if (!frames.empty() && !parseFrameRange(frames, &range, error)) {
        return false;
    }
    bool anyPattern = false;
    for (const std::string& input : inputs) {
        const auto pattern = findFramePattern(input);
        if (!pattern) {
            if (outPattern) {
                *error = "the output " + output + " is a frame pattern, but the input " + input + " is not";
                return false;
            }
            jobs->push_back({input, toFolder ? (fs::path(output) / fs::path(input).filename()).string() : output});
            continue;
        }
        anyPattern = true;
        if (!toFolder && !outPattern) {
            *error = "the input " + input + " is a frame pattern: the output must be a folder or a frame pattern";
            return false;
        }
        const std::vector<int> numbers = frames.empty() ? framesOnDisk(*pattern) : range;
        if (numbers.empty()) {
            *error = "no frames of " + input + " found; name them with --frames";
            return false;
        }
        for (int frame : numbers) {
            const std::string in = framePath(*pattern, frame);
            jobs->push_back({in, toFolder ? (fs::path(output) / fs::path(in).filename()).string()
                                          : framePath(*outPattern, frame)});
        }
    }
    if (!frames.empty() && !anyPattern) {
        *error = "--frames needs an input frame pattern such as in.####.exr";
        return false;
    }
    if (jobs->empty()) {
        *error = "no input image";
        return false;
    }
    if (jobs->size() > 1 && !toFolder && !outPattern) {
        *error = "several inputs need an output folder or frame pattern";
        return false;
    }
    std::map<std::string, std::string> written;
    for (const FrameJob& job : *jobs) {
        const std::string key = fs::weakly_canonical(job.output, ec).string();
        const auto [at, fresh] = written.emplace(ec ? job.output : key, job.input);
        if (!fresh) {
            *error = job.input + " and " + at->second + " would both be written to " + job.output;
            return false;
        }
    }
    return true;
}

} // namespace velmora::cdlgrade
