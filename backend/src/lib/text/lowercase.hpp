#pragma once

#include <string>
#include <string_view>

namespace vellaris::text {

/// Appends one code point, encoded as UTF-8.
void append_utf8(std::string& out, char32_t code);

/// Full Unicode lowercasing, character by character (one character may become
/// two, as U+0130 does). Bytes that are not well-formed UTF-8 pass unchanged.
std::string to_lowercase(std::string_view text);

/// Full Unicode uppercasing, character by character (one character may become
/// up to three: 'ß' gives "SS"). Bytes that are not well-formed UTF-8 pass unchanged.
std::string to_uppercase(std::string_view text);

/// Whether two texts are equal after `to_lowercase`, without building either.
bool equals_lowercase(std::string_view a, std::string_view b);

}  // namespace vellaris::text
