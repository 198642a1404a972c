/*
 * Computes the SHA-256 digest of a byte buffer in a single call through the Windows CNG provider,
 * opening and closing the algorithm handle on every call; if either opening the provider or
 * hashing fails, no digest is returned.
 */
#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include "base/sha256.h"

namespace zel {

std::optional<std::array<uint8_t, 32>> sha256(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    std::array<uint8_t, 32> digest{};
    const NTSTATUS status = ::BCryptHash(algorithm, nullptr, 0,
                                         reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                         ULONG(bytes.size()), digest.data(), ULONG(digest.size()));
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) return std::nullopt;
    return digest;
}

}  // namespace zel
