#include "engine/video/annex_b.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// A 0x1A-byte unit behind a four-byte prefix whose last byte is `last`.
Bytes unit(uint8_t last) {
    Bytes b(4 + 0x1A, 0x55);
    b[0] = b[1] = b[2] = 0;
    b[3] = last;
    return b;
}

TEST(AnnexB, LengthPrefixesBecomeStartCodes) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"two units",
         {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 3, 0x65, 0x88, 0x80},
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88, 0x80}},
        // A first length of 0x1A: the prefix is not mistaken for a start code.
        {"0x1A long", unit(0x1A), unit(1)},
        {"three-byte start code kept", {0, 0, 1, 0x67, 0, 0, 0, 2}, {0, 0, 1, 0x67, 0, 0, 0, 2}},
        {"four-byte start code kept", {0, 0, 0, 1, 0x41, 0x9A}, {0, 0, 0, 1, 0x41, 0x9A}},
        // The walk stops at a unit that would run past the end, and at zero.
        {"overlong second unit",
         {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 9, 0x41},
         {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 9, 0x41}},
        {"zero length", {0, 0, 0, 0, 0x41, 0x9A}, {0, 0, 0, 0, 0x41, 0x9A}},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, {0xFF, 0xFF, 0xFF, 0xFF, 0x41}},
        {"short", {0, 0, 1}, {0, 0, 1}},
        {"empty", {}, {}},
    };
    for (auto& c : cases) {
        Bytes data = c.in;
        length_prefixed_to_annex_b(data);
        EXPECT_EQ(data, c.out) << c.what;
    }
}

}  // namespace
}  // namespace zel
