#include "host/ui/code_entry.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(CodeEntry, TypingBeepsOnlyForPrintableOutsiders) {
    CodeEntry e;
    EXPECT_FALSE(e.type('k'));
    EXPECT_EQ(e.box(0), 'K');
    EXPECT_EQ(e.focused(), 1);
    for (char32_t bad : {U'o', U'O', U'1', U'0', U'i', U'-', U' ', U'\u00E9'}) {
        EXPECT_TRUE(e.type(bad)) << uint32_t(bad);
        EXPECT_EQ(e.focused(), 1);
        EXPECT_EQ(e.box(1), 0);
    }
    EXPECT_FALSE(e.type(U'\t'));  // a control character: no beep, no change
    for (char32_t c : {U'2', U'z', U'Y'}) EXPECT_FALSE(e.type(c));
    EXPECT_EQ(e.code(), "K2ZY");
    EXPECT_EQ(e.focused(), 3);  // never past the last box
    EXPECT_FALSE(e.type('A'));
    EXPECT_EQ(e.code(), "K2ZA");
    EXPECT_TRUE(e.complete());
}

TEST(CodeEntry, BackspaceArrowsDelete) {
    CodeEntry e;
    e.set("ABCD");
    e.focus(3);
    e.backspace();  // clears D, stays
    EXPECT_EQ(e.code(), "ABC");
    EXPECT_EQ(e.focused(), 3);
    e.backspace();  // empty box: clears C and moves there
    EXPECT_EQ(e.code(), "AB");
    EXPECT_EQ(e.focused(), 2);
    e.left();
    e.left();
    e.left();
    EXPECT_EQ(e.focused(), 0);
    e.backspace();
    e.backspace();  // nothing before the first box
    EXPECT_EQ(e.code(), "B");
    e.right();
    e.del();
    EXPECT_EQ(e.code(), "");
    EXPECT_FALSE(e.complete());
}

TEST(CodeEntry, PasteNormalisesFromTheFirstBox) {
    CodeEntry e;
    e.set("WXYZ");
    e.paste("ab-2c");
    EXPECT_EQ(e.code(), "AB2C");
    e.paste("k");
    EXPECT_EQ(e.code(), "KB2C");  // the other boxes keep their characters
    e.paste("q r s t u v");
    EXPECT_EQ(e.code(), "QRST");
    e.set("AB");
    EXPECT_EQ(e.code(), "AB");
    EXPECT_FALSE(e.complete());
}

}  // namespace
}  // namespace zel
