/*
 * Checks sha256 against fixed digests for empty input, a short string, a 56-byte message whose
 * padding spills into a second block, binary bytes including NULs, and a million bytes.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// Writes each byte as two lowercase digits, high nibble first: 0xAB becomes ab.
std::string hex(const std::array<uint8_t, 32>& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Known digests, so the system's provider (BCrypt under Wine, libcrypto
// natively) is checked, not only compared with itself.
TEST(Sha256, KnownDigests) {
    std::string binary;
    // The length-2 constructor keeps the NUL byte; 40 pairs give 80 bytes.
    for (int i = 0; i < 40; ++i) binary += std::string("\x00\xFF", 2);
    struct Case {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {binary, "eb21b0335cdedbe791a35654e7acfae0176f7fee5bb8fecf9c8392fd4cb5dabd"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const auto digest = sha256(c.bytes);
        ASSERT_TRUE(digest) << c.bytes.size() << " bytes";
        EXPECT_EQ(hex(*digest), c.digest) << c.bytes.size() << " bytes";
    }
}

}  // namespace
}  // namespace zel
