#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// A receiver's access code and the session token both sides derive from it;
// the host and the reference receiver share these.

// The access code upper-cased, with every character outside
// "ABCDEFGHJKLMNPQRSTUVWXYZ23456789" (no I, O, 0 or 1) dropped. Nothing is
// cut, so only a result of exactly four characters is a usable code.
std::string normalise_access_code(std::string_view accessCode);

// The token the receiver must present: the first 8 bytes (big-endian) of
// SHA-256 of the normalised code, a hash that reads 0 becoming 1. 0 when the
// normalised code is not exactly 4 characters or hashing failed.
uint64_t sessionToken(std::string_view accessCode);

}  // namespace zel
