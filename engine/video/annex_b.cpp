/*
 * Rewrites an access unit from 4-byte big-endian length prefixes to Annex-B start codes in place;
 * the two checks decide which layout the buffer has first.
 */
#include "engine/video/annex_b.h"

namespace zel {

namespace {

// The caller must keep p + 4 within the buffer.
uint64_t length_at(const std::vector<uint8_t>& data, uint64_t p) {
    return (uint64_t(data[p]) << 24) | (uint64_t(data[p + 1]) << 16) |
           (uint64_t(data[p + 2]) << 8) | uint64_t(data[p + 3]);
}

}  // namespace

bool starts_with_start_code(const std::vector<uint8_t>& data) {
    if (data.size() < 4 || data[0] != 0 || data[1] != 0) return false;
    return data[2] == 1 || (data[2] == 0 && data[3] == 1);
}

bool is_length_prefixed(const std::vector<uint8_t>& data) {
    if (data.empty()) return false;
    uint64_t p = 0;
    while (p < data.size()) {
        if (p + 4 > data.size()) return false;
        const uint64_t n = length_at(data, p);
        // data[p + 4] is in range here because n is at least 1.
        if (n == 0 || p + 4 + n > data.size() || (data[p + 4] & 0x80) != 0) return false;
        p += n + 4;
    }
    return true;
}

void length_prefixed_to_annex_b(std::vector<uint8_t>& data) {
    // A 300-byte first unit has prefix 00 00 01 2C, which reads as a start code, so only a full
    // length-prefixed parse lets it through.
    if (starts_with_start_code(data) && !is_length_prefixed(data)) return;
    uint64_t p = 0;
    while (p + 4 <= data.size()) {
        const uint64_t n = length_at(data, p);
        if (n == 0 || p + 4 + n > data.size()) return;
        data[p] = 0;
        data[p + 1] = 0;
        data[p + 2] = 0;
        data[p + 3] = 1;
        p += n + 4;
    }
}

}  // namespace zel
