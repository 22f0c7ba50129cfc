/*
 * Feeds raw byte strings to printable and firstLine and compares the exact text returned, so
 * control bytes and malformed UTF-8 must come out as visible escapes.
 */
#include "message_text.h"

#include <gtest/gtest.h>

namespace velmora::cdlgrade {
namespace {

TEST(MessageText, ControlCharactersAndBrokenUtf8AreShownEscaped) {
    struct Row {
        std::string text;
        std::string shown;
    };
    for (const Row& r : {
             // Some literals are split, as in "\x9b" "31m", because a hex escape would otherwise
             // swallow the digits after it. The NUL row passes its length, 4 + 1 + 5 = 10 bytes,
             // since a plain literal would end at the NUL.
             Row{"plain text, a\\b and caf\xc3\xa9 \xe6\x97\xa5", "plain text, a\\b and caf\xc3\xa9 \xe6\x97\xa5"},
             Row{"\x1b]0;title\x07 and \x1b[2J", "\\x1b]0;title\\x07 and \\x1b[2J"},
             Row{"tab\tnewline\ncr\rdel\x7f", "tab\\x09newline\\x0acr\\x0ddel\\x7f"},
             Row{"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},            // CSI as a character
             Row{"raw \x9b" "31m", "raw \\x9b31m"},                 // CSI as a byte: not UTF-8
             Row{"cut \xe6\x97", "cut \\xe6\\x97"},                 // a character cut short
             Row{"overlong \xc0\xaf", "overlong \\xc0\\xaf"},       // '/' in two bytes
             Row{"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
             Row{std::string("nul \0 byte", 10), "nul \\x00 byte"},
         }) {
        EXPECT_EQ(printable(r.text), r.shown);
        // This holds only while a backslash passes through unchanged, as in the a\b row.
        EXPECT_EQ(printable(printable(r.text)), r.shown) << "escaping twice changes nothing";
    }
}

TEST(MessageText, FirstLineOfALibraryErrorIsPrintable) {
    EXPECT_EQ(firstLine("bad \x1b[31mattribute\r\nsecond line\n"), "bad \\x1b[31mattribute");
    // The space before the line break goes as well as the carriage return.
    EXPECT_EQ(firstLine("one line \r\n"), "one line");
}

} // namespace
} // namespace velmora::cdlgrade
