// The tool's messages are one line each, and what they quote from files (attribute and file names, ids,
// the image and OpenCL libraries' errors) is shown, never obeyed: a terminal takes escape sequences in
// it as commands. The image and OpenCL libraries report errors in several lines, often with a trailing
// newline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::cdlgrade {

// The UTF-8 sequence at text[at]: its length and code point, or length 0 when it is not well-formed
// (overlong forms, surrogates and code points past U+10FFFF are not).
struct Utf8Character {
    std::size_t length = 0;
    std::uint32_t code = 0;
};

inline Utf8Character utf8CharacterAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {1, lead};
    }
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || at + length > text.size()) {
        return {};
    }
    std::uint32_t code = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            return {};
        }
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return {};
    }
    return {length, code};
}

// C0 controls (tab and newline among them), DEL and the C1 controls, which 8-bit terminals also obey.
inline bool isControlCharacter(std::uint32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

// `text` with every control character and every byte that is not well-formed UTF-8 written as \xNN
// (\u00NN for a C1 control). Other text, non-ASCII letters among it, is kept; so is a backslash, which
// makes escaping an escaped text a no-op.
inline std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character c = utf8CharacterAt(text, at);
        if (c.length == 0 || isControlCharacter(c.code)) {
            const bool c1 = c.length == 2;
            std::snprintf(escape, sizeof escape, c1 ? "\\u%04x" : "\\x%02x",
                          c1 ? c.code : static_cast<unsigned char>(text[at]));
            out += escape;
            at += c.length == 0 ? 1 : c.length;
        } else {
            out.append(text, at, c.length);
            at += c.length;
        }
    }
    return out;
}

// The first line of `text`, without trailing newlines and spaces, made printable.
inline std::string firstLine(std::string text) {
    const auto trim = [](std::string& t) {
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) {
            t.pop_back();
        }
    };
    trim(text);
    const auto nl = text.find('\n');
    if (nl != std::string::npos) {
        text.resize(nl);
        trim(text);
    }
    return printable(text);
}

// The first line of a library's reason, or `fallback` where the library gave none (some readers fail a
// short read without a word).
inline std::string reasonOr(std::string text, const char* fallback) {
    std::string line = firstLine(std::move(text));
    return line.empty() ? fallback : line;
}

} // namespace velmora::cdlgrade
