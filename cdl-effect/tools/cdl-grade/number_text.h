// Numbers as text, one parser for all that cdl-grade reads: the grade on the command line and in ASC
// CDL files, correction indexes, frame numbers and pattern widths.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cdlgrade {

// A finite decimal number in plain notation ("1", "-0.25", "+2.5e1", ".5") and nothing else: no
// blanks, hexadecimal, infinities or NaN, and nothing beyond the range of a double.
inline std::optional<double> parseNumber(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+'; // from_chars takes no '+'
    if (plus) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || (text.front() == '-' && (plus || text.size() == 1)) ||
        text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A whole number in plain decimal ("1001", "-7") within the range of T, and nothing else.
template <typename T> std::optional<T> parseInteger(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The shortest text that reads back to the same double.
inline std::string formatNumber(double value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

} // namespace velmora::cdlgrade
