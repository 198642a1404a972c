/*
 * Derives the session token from an access code: normalise_access_code filters it to the
 * upper-cased alphabet, and sessionToken hashes exactly four such characters.
 */
#include "base/access_code.h"

#include "base/bytes.h"
#include "base/sha256.h"

namespace zel {

std::string normalise_access_code(std::string_view accessCode) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (char c : accessCode) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (kAlphabet.find(c) != std::string_view::npos) code.push_back(c);
    }
    return code;
}

uint64_t sessionToken(std::string_view accessCode) {
    const std::string code = normalise_access_code(accessCode);
    if (code.size() != 4) return 0;
    const auto digest = sha256(code);
    if (!digest) return 0;
    const uint64_t token = get_u64_be(digest->data());
    // 0 is reserved for failure, so a hash whose first eight bytes read 0 becomes 1.
    return token == 0 ? 1 : token;
}

}  // namespace zel
