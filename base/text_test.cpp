/*
 * Tests the text helpers against fixed expectations: UTF-8/UTF-16 round trips and surrogate pairs,
 * replacement of malformed input in both directions, each json_escape option mix over one input
 * holding every byte class, and number formatting.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/text.h"

namespace zel {
namespace {

TEST(Text, Utf8AndUtf16RoundTrip) {
    const std::string samples[] = {"", "plain", "Kamar tidur \xC2\xB7 TV",
                                   "\xE6\x97\xA5\xE6\x9C\xAC", "emoji \xF0\x9F\x8E\xAE end"};
    for (const auto& s : samples) EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s) << s;
    // A code point above 0xFFFF takes two UTF-16 units.
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x8E\xAE"), std::u16string(u"\U0001F3AE"));
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x8E\xAE").size(), 2u);
}

TEST(Text, MalformedInputBecomesReplacementAndKeepsTheRest) {
    struct Case {
        const char* input;
        std::u16string expected;
    } cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},                  // invalid lead byte
        {"a\xC3", u"a\uFFFD"},          // cut sequence at the end
        {"\xC0\xAF", u"\uFFFD"},        // overlong "/" as one
        {"\xED\xA0\x80x", u"\uFFFDx"},  // UTF-8 encoded surrogate
        {"\xE6\x97"
         "z",
         u"\uFFFDz"},  // continuation missing
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.input), c.expected) << c.input;
    // A lone high surrogate followed by b. The trailing zero ends the view, the surrogate becomes
    // the three-byte UTF-8 form of U+FFFD, and b survives.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(utf16_to_utf8(lone),
              "a\xEF\xBF\xBD"
              "b");
}

// The input literal is split after each hex escape so that a following letter such as d or e is
// not read as more hex digits. The NUL pair is appended with an explicit length.
TEST(Text, JsonEscapeOverItsOptions) {
    // Every byte class once: quotation mark, backslash, tab, newline, carriage
    // return, backspace, form feed, other controls (0x01, 0x1F, NUL), DEL and
    // UTF-8.
    const std::string input = std::string(
                                  "q\"s\\t\tn\nr\rb\bf\fc\x01"
                                  "d\x1F"
                                  "e\x7F"
                                  "u\xC2\xB7") +
                              std::string("\0z", 2);
    const std::string fixed = "s\\\\t\\tn\\nr\\r";  // the escapes every variant writes
    struct Case {
        const char* name;
        JsonEscapeOptions options;
        std::string expected;
    } cases[] = {
        {"engine (defaults)", {}, "q\\\"" + fixed + "bfcde\x7Fu\xC2\xB7z"},
        {"host", {.backspaceAndFormFeed = true}, "q\\\"" + fixed + "b\\bf\\fcde\x7Fu\xC2\xB7z"},
        {"settings line",
         {.quotationMark = false, .keepOtherControls = true},
         "q\"" + fixed + "b\bf\fc\x01" + "d\x1F" + "e\x7Fu\xC2\xB7" + std::string("\0z", 2)},
        {"quotation mark copied", {.quotationMark = false}, "q\"" + fixed + "bfcde\x7Fu\xC2\xB7z"},
        {"controls kept",
         {.keepOtherControls = true},
         "q\\\"" + fixed + "b\bf\fc\x01" + "d\x1F" + "e\x7Fu\xC2\xB7" + std::string("\0z", 2)},
    };
    // With the defaults, backspace, form feed, 0x01, 0x1F and NUL vanish while the letters around
    // them stay. DEL and UTF-8 are copied because they are bytes from 0x20 up.
    for (const auto& c : cases) EXPECT_EQ(json_escape(input, c.options), c.expected) << c.name;
    EXPECT_EQ(json_escape(""), "");
}

TEST(Text, NumbersFormatLikeADefaultStream) {
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0, "0"},
        {20, "20"},
        {20.0, "20"},
        {0.5, "0.5"},
        {50, "50"},
        {100, "100"},
        {123456, "123456"},
        {1234567.0, "1.23457e+06"},
        {0.1 + 0.2, "0.3"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {-3.25, "-3.25"},
        {16.6667, "16.6667"},
        {2.0 / 3.0, "0.666667"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    // Six significant digits: 0.1 + 0.2 prints 0.3. 1234567 needs seven digits, so it switches to
    // exponent form. 1e-5 uses an exponent while 0.0001 does not.
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace zel
