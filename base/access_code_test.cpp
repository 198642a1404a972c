/*
 * Checks normalisation and token derivation against known SHA-256 prefixes of normalised codes.
 */
#include "base/access_code.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(AccessCode, NormalisingKeepsOnlyTheAlphabetUpperCased) {
    EXPECT_EQ(normalise_access_code("ab-cd"), "ABCD");
    EXPECT_EQ(normalise_access_code("A1BO0CD"), "ABCD");   // 1, O and 0 are not in the alphabet
    EXPECT_EQ(normalise_access_code("a1b-c2D"), "ABC2D");  // nothing is cut
    // 'i' upper-cases to 'I', which the alphabet excludes, and the bytes above 0x7F are dropped,
    // leaving only Z.
    EXPECT_EQ(normalise_access_code("i\xC3\xA9z"), "Z");
}

TEST(AccessCode, TokenIsTheFirstEightDigestBytesOfTheNormalisedCodeBigEndian) {
    // SHA-256("ABCD") begins e12e115acf4552b2.
    const uint64_t abcd = 0xE12E115ACF4552B2ull;
    // Spaced, lower-case and punctuated inputs must give the same token as their normalised form.
    struct Case {
        const char* code;
        uint64_t token;
    } cases[] = {
        {"ABCD", abcd},
        {"abcd", abcd},
        {" a-B c.d ", abcd},
        {" 2345 ", 0x38083C7EE9121E17ull},
        {"ZZ99", 0x366F1BC98C95BC89ull},
        {"AB1D", 0},  // only three usable characters
        {"ABOD", 0},
        {"ab0d", 0},
        {"ABCDE", 0},
        {"", 0},
        {"ABC\xC3\xA9", 0},
    };
    // The code is streamed into the failure message so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(sessionToken(c.code), c.token) << c.code;
}

}  // namespace
}  // namespace zel
