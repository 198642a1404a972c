/*
 * Computes a SHA-256 digest with OpenSSL's one-shot EVP_Digest, giving nullopt when the call fails
 * or reports another length.
 */
#include <openssl/evp.h>

#include "base/sha256.h"

namespace zel {

std::optional<std::array<uint8_t, 32>> sha256(std::string_view bytes) {
    std::array<uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace zel
