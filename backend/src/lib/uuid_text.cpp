/*
 * Reads UUIDs from their text forms and draws new random ones. Parsing first reduces the braced
 * and URN forms to the plain hyphenated one by length and frame, then a single digit reader fills
 * the sixteen bytes. New ids take bytes from the kernel, overwrite the version and variant bits,
 * and are written out in lower case.
 */
#include "lib/uuid_text.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <sys/random.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace vellaris {
namespace {

constexpr std::string_view URN_PREFIX = "urn:uuid:";
constexpr std::size_t SIMPLE_LENGTH = 32;
constexpr std::size_t HYPHENATED_LENGTH = 36;

// Reads 32 digits from `text`; the hyphenated form has its hyphens at 8, 13, 18 and 23.
std::optional<UuidBytes> read_digits(std::string_view text, bool hyphenated) {
    // The caller must have checked the length: 32 characters, or 36 with hyphens, give exactly 32
    // digits, and more would run past the sixteen bytes.
    UuidBytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hex_digit_value(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        auto& byte = bytes[nibble / 2];
        // The first digit of a pair sets the high half and the second joins it: "a7" gives 0xA0,
        // then 0xA7.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return bytes;
}

}  // namespace

std::optional<UuidBytes> parse_uuid_text(std::string_view text) {
    if (text.size() == SIMPLE_LENGTH) {
        return read_digits(text, false);
    }
    if (text.size() == HYPHENATED_LENGTH + 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, HYPHENATED_LENGTH);
    } else if (text.size() == URN_PREFIX.size() + HYPHENATED_LENGTH &&
               text.substr(0, URN_PREFIX.size()) == URN_PREFIX) {
        text.remove_prefix(URN_PREFIX.size());
    }
    // Also refuses a text whose braces or prefix did not match, since it kept its full length.
    if (text.size() != HYPHENATED_LENGTH) {
        return std::nullopt;
    }
    return read_digits(text, true);
}

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            // A signal interrupted the call before it gave any bytes, so it is simply repeated; a
            // short count likewise continues from `filled`.
            if (errno == EINTR) {
                continue;
            }
            // Without the kernel's generator there is no safe way to draw an id.
            std::fprintf(stderr, "[vellaris] getrandom failed: %s\n", os_error_text(errno).c_str());
            std::abort();
        }
        filled += static_cast<std::size_t>(count);
    }
    // Version 4 goes in the high half of byte 6 and the variant bits 10 at the top of byte 8: 0xFF
    // becomes 0x4F and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

}  // namespace vellaris
