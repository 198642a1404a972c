#pragma once

#include <cstdint>
#include <vector>

namespace zel {

// True when the bytes start with an Annex-B start code (00 00 01 or
// 00 00 00 01) and are at least four bytes long.
bool starts_with_start_code(const std::vector<uint8_t>& data);

// True when the bytes are, from first to last, units behind 4-byte
// big-endian length prefixes: every length non-zero, every unit opening
// with a NAL header whose forbidden bit is clear, the last unit ending
// exactly at the end.
bool is_length_prefixed(const std::vector<uint8_t>& data);

// Turns an access unit written with 4-byte big-endian length prefixes into
// Annex-B in place: each prefix becomes 00 00 00 01. Data that already
// starts with a start code is left as it is, unless the whole of it reads
// as length-prefixed units: a first unit of 1 byte or of 256 to 511 bytes
// has a prefix that looks like a start code. Otherwise the walk stops at a
// zero length or at a unit that would run past the end; what follows stays
// untouched.
void length_prefixed_to_annex_b(std::vector<uint8_t>& data);

}  // namespace zel
