#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellaris {

/// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

/// Decodes `bytes` as UTF-8, putting one U+FFFD in place of each maximal
/// invalid subpart (a truncated three-byte sequence gives one replacement).
std::string decode_utf8_lossy(std::string&& bytes);

/// `text` with every CR LF pair turned into a lone LF.
std::string to_lf_line_ends(std::string_view text);

/// The byte length of the Unicode White_Space character that starts at
/// `offset`, or 0 when there is none.
std::size_t white_space_length_at(std::string_view text, std::size_t offset);

/// The byte length of the Unicode White_Space character that ends just
/// before `end`, or 0 when there is none.
std::size_t white_space_length_before(std::string_view text, std::size_t end);

/// `text` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

/// `text` with A–Z lowered and every other byte kept: names that compare
/// without case in ASCII only (header names, hosts, meta tag names).
std::string ascii_lowercase(std::string_view text);

/// The value of one hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

}  // namespace vellaris
