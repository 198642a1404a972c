#include "engine/video/annex_b.h"

namespace zel {

bool starts_with_start_code(const std::vector<uint8_t>& data) {
    if (data.size() < 4 || data[0] != 0 || data[1] != 0) return false;
    return data[2] == 1 || (data[2] == 0 && data[3] == 1);
}

void length_prefixed_to_annex_b(std::vector<uint8_t>& data) {
    if (starts_with_start_code(data)) return;
    uint64_t p = 0;
    while (p + 4 <= data.size()) {
        const uint64_t n = (uint64_t(data[p]) << 24) | (uint64_t(data[p + 1]) << 16) |
                           (uint64_t(data[p + 2]) << 8) | uint64_t(data[p + 3]);
        if (n == 0 || p + 4 + n > data.size()) return;
        data[p] = 0;
        data[p + 1] = 0;
        data[p + 2] = 0;
        data[p + 3] = 1;
        p += n + 4;
    }
}

}  // namespace zel
