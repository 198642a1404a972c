#pragma once

// Helpers for encoder tests: what an access unit holds, and what a failure
// said.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/engine_error.h"

namespace zel {

// The NAL unit types of an Annex-B access unit, in order.
inline std::vector<int> nal_types(const std::vector<uint8_t>& data, bool hevc) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t header = data[i + 3];
        types.push_back(hevc ? (header >> 1) & 0x3F : header & 0x1F);
        i += 2;
    }
    return types;
}

// Parameter sets in front of an IDR slice (H.264 SPS 7, PPS 8, IDR 5; HEVC
// VPS 32, SPS 33, PPS 34, IDR 19 or 20).
inline bool is_idr_with_parameter_sets(const std::vector<uint8_t>& data, bool hevc) {
    const std::vector<int> types = nal_types(data, hevc);
    auto has = [&](int t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    if (hevc) return has(32) && has(33) && has(34) && (has(19) || has(20));
    return has(7) && has(8) && has(5);
}

inline bool is_idr(const std::vector<uint8_t>& data, bool hevc) {
    for (int t : nal_types(data, hevc))
        if (hevc ? (t == 19 || t == 20) : t == 5) return true;
    return false;
}

// The message and category number of the EngineError fn throws; {"", -1}
// when it throws none.
inline std::pair<std::string, int> failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EngineError& e) {
        return {e.what(), e.code()};
    }
    return {"", -1};
}

}  // namespace zel
