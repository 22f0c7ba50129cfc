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

} // namespace velmora::cdlgrade
