// What the client's lines and the tools quote of outside text (addresses,
// names a peer sends, host names, replay files, the command line):
// printable UTF-8 as it is, every other byte as \xNN, so that neither a
// terminal's controls nor bytes it would read in some other encoding reach
// it raw.
#include "printable_text.h"

#include <string>

#include <gtest/gtest.h>

namespace halvic::vrpn {
namespace {

TEST(PrintableText, KeepsPrintableUtf8AndEscapesEveryOtherByte) {
    const struct {
        const char *what;
        std::string text;
        std::string printed;
    } cases[] = {
        {"plain ASCII", "iOS0@localhost:3883", "iOS0@localhost:3883"},
        {"UTF-8 of every length", "Ger\xc3\xa4t \xe6\x97\xa5 \xf0\x9f\x98\x80",
         "Ger\xc3\xa4t \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        {"C0 controls and DEL", "a\x1b[2J\x07\x7f\n", "a\\x1b[2J\\x07\\x7f\\x0a"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"a Latin-1 byte", "Ger\xe4t", "Ger\\xe4t"},
        {"a raw C1 byte", "\x9b" "2J", "\\x9b2J"},
        {"a C1 control in UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"the first printable past the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"the last code point", "\xf4\x8f\xbf\xbd", "\xf4\x8f\xbf\xbd"},
        {"a sequence cut at the end", "ab\xe6\x97", "ab\\xe6\\x97"},
        {"a sequence cut by ASCII", "\xe6\x97z", "\\xe6\\x97z"},
        {"a lone continuation byte", "a\x80", "a\\x80"},
        {"a right-to-left override", "a\xe2\x80\xae" "b", "a\\xe2\\x80\\xae" "b"},
        {"a line separator", "a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8" "b"},
        {"an isolate", "\xe2\x81\xa6", "\\xe2\\x81\\xa6"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PrintableText(c.text), c.printed) << c.what;
    }
}

}  // namespace
}  // namespace halvic::vrpn
