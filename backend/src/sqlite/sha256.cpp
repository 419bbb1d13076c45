/*
 * Hashes a byte string with one OpenSSL EVP call and spells the digest out as hexadecimal text.
 */
#include "sqlite/sha256.hpp"

#include <array>

#include <openssl/evp.h>

namespace vellaris::sqlite {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr std::string_view HEX = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first, so the byte 0xAF becomes "af".
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace vellaris::sqlite
