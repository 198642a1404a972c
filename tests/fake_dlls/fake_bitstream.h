#pragma once

// The bytes a fake encoder emits for one picture: Annex-B NAL units that
// name the picture's kind (parameter sets, IDR or P slice) and its number,
// so that a test can tell which picture an output encodes.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zel::fake {

enum class Codec { H264, Hevc };

inline void append_nal(std::vector<uint8_t>& out, std::initializer_list<uint8_t> unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit);
}

// The picture number is the last four bytes, big-endian.
inline std::vector<uint8_t> access_unit(Codec codec, bool idr, bool parameterSets,
                                        uint32_t picture) {
    std::vector<uint8_t> out;
    const uint8_t number[4] = {uint8_t(picture >> 24), uint8_t(picture >> 16),
                               uint8_t(picture >> 8), uint8_t(picture)};
    if (codec == Codec::H264) {
        if (parameterSets) {
            append_nal(out, {0x67, 0x4D, 0x40, 0x2A});  // SPS, Main, level 4.2
            append_nal(out, {0x68, 0xEE, 0x3C, 0x80});  // PPS
        }
        append_nal(out,
                   {uint8_t(idr ? 0x65 : 0x41), 0x88, number[0], number[1], number[2], number[3]});
    } else {
        if (parameterSets) {
            append_nal(out, {0x40, 0x01, 0x0C});  // VPS
            append_nal(out, {0x42, 0x01, 0x01});  // SPS
            append_nal(out, {0x44, 0x01, 0xC0});  // PPS
        }
        // IDR_W_RADL (19) or TRAIL_R (1)
        append_nal(out,
                   {uint8_t(idr ? 0x26 : 0x02), 0x01, number[0], number[1], number[2], number[3]});
    }
    return out;
}

}  // namespace zel::fake
