#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zel {

// SHA-256 of the bytes through the system's crypto library (libcrypto on
// Linux, BCrypt on Windows); nullopt when the library failed.
std::optional<std::array<uint8_t, 32>> sha256(std::string_view bytes);

}  // namespace zel
