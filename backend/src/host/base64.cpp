/*
 * Converts between raw bytes and padded Base64 through OpenSSL's block functions, trimming each
 * result to its true length.
 */
#include "host/base64.hpp"

#include <openssl/evp.h>

namespace vellaris::host {

// Four bytes give 4 * ((4 + 2) / 3) = 8 characters. EVP_EncodeBlock also writes a final NUL, which
// falls on the string's own terminator.
std::string base64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail("Invalid base64 data");
    }
    std::string out(3 * (text.size() / 4), '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) {
        return fail("Invalid base64 data");
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++padding;
    }
    // Text such as "====" has more padding than decoded bytes; without this test the subtraction
    // below would wrap round.
    if (padding > 2) {
        return fail("Invalid base64 data");
    }
    // "QQ==" decodes to three bytes, of which two are padding, so one byte stays.
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

}  // namespace vellaris::host
