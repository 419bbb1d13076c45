#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellaris {

/// The sixteen bytes of a UUID, most significant first.
using UuidBytes = std::array<std::uint8_t, 16>;

/// Reads a UUID in one of its standard text forms: 32 hexadecimal digits,
/// the hyphenated 8-4-4-4-12 form, that form in braces, or that form behind
/// "urn:uuid:". Digits may be of either case; anything else answers nothing.
/// Callers that key rows by the text keep the text: two forms of one UUID are
/// two different texts.
std::optional<UuidBytes> parse_uuid_text(std::string_view text);

/// Whether `text` reads as a UUID by the rules of `parse_uuid_text`.
inline bool is_uuid_text(std::string_view text) {
    return parse_uuid_text(text).has_value();
}

/// A new random version-4 UUID from the kernel's generator, in lower-case
/// hyphenated text.
std::string new_uuid_v4();

}  // namespace vellaris
