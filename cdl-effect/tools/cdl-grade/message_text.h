// The image and OpenCL libraries report errors in several lines, often with a trailing newline; the
// tool's messages are one line each.
#pragma once

#include <string>

namespace velmora::cdlgrade {

// The first line of `text`, without trailing newlines and spaces.
inline std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

// The first line of a library's reason, or `fallback` where the library gave none (some readers fail a
// short read without a word).
inline std::string reasonOr(std::string text, const char* fallback) {
    std::string line = firstLine(std::move(text));
    return line.empty() ? fallback : line;
}

} // namespace velmora::cdlgrade
