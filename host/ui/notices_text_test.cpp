/*
 * Checks that notices_text adds a carriage return before each bare line feed, leaves existing CR
 * LF pairs and non-ASCII text alone, and refuses each kind of malformed UTF-8 with nullopt.
 */
#include "host/ui/notices_text.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(NoticesText, EveryBareLineFeedGetsACarriageReturn) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"a\nb", u"a\r\nb"},
        {"a\r\nb\n", u"a\r\nb\r\n"},
        {"\n\n", u"\r\n\r\n"},
        {"\r\r\n", u"\r\r\n"},
        {"Opus © Xiph.Org\n", u"Opus © Xiph.Org\r\n"},
    };
    for (const Case& c : cases) {
        const auto text = notices_text(c.in);
        ASSERT_TRUE(text) << c.in;
        EXPECT_EQ(*text, c.out) << c.in;
    }
}

TEST(NoticesText, TextThatIsNotUtf8IsRefused) {
    for (const std::string& bad : {
             // A byte that cannot start any UTF-8 sequence.
             std::string("\xFF"),
             std::string("abc\xC3"),           // cut short at the end
             std::string("\xC0\xAF"),          // overlong '/'
             std::string("\xED\xA0\x80"),      // a surrogate
             std::string("\xF4\x90\x80\x80"),  // above U+10FFFF
             std::string("\xE2\x28\xA1"),      // a bad continuation byte
         }) {
        // The failure message prints only the size, not the malformed bytes.
        EXPECT_EQ(notices_text(bad), std::nullopt) << bad.size();
    }
}

}  // namespace
}  // namespace zel
