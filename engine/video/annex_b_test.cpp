#include "engine/video/annex_b.h"

#include <gtest/gtest.h>

#include <initializer_list>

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

// Units of the given sizes (each opening with a slice header byte, the rest
// 0x55) behind four-byte length prefixes, or behind start codes.
Bytes units(std::initializer_list<uint32_t> sizes, bool annexB) {
    Bytes b;
    for (const uint32_t n : sizes) {
        const uint8_t prefix[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        if (annexB) {
            b.insert(b.end(), {0, 0, 0, 1});
        } else {
            b.insert(b.end(), prefix, prefix + 4);
        }
        b.push_back(0x41);
        b.insert(b.end(), n - 1, 0x55);
    }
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
        // Prefixes 00 00 01 2C and 00 00 00 01 look like start codes; the
        // whole buffer reading as units decides.
        {"300-byte first unit", units({300, 20}, false), units({300, 20}, true)},
        {"256-byte only unit", units({256}, false), units({256}, true)},
        {"511-byte first unit", units({511, 1}, false), units({511, 1}, true)},
        {"1-byte first unit", units({1, 300}, false), units({1, 300}, true)},
        // Annex-B whose first bytes would read as a length is kept when the
        // rest does not read as units.
        {"annex-b, 3-byte start code",
         {0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A},
         {0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A}},
        {"forbidden bit rules out units",
         {0, 0, 0, 1, 0x80, 0, 0, 0, 1, 0x41},
         {0, 0, 0, 1, 0x80, 0, 0, 0, 1, 0x41}},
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
