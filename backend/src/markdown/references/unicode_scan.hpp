#pragma once

// Character-level helpers for the reference scan: code points of UTF-8 text,
// full lower-casing one character at a time, and word characters.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/text/lowercase.hpp"

namespace vellaris::markdown {

/// The byte length of the UTF-8 sequence starting at `offset` (1 for a stray byte).
std::size_t utf8_length_at(std::string_view text, std::size_t offset);

/// The number of code points in well-formed UTF-8 text.
std::size_t code_point_count(std::string_view text);

std::string to_utf8(std::u32string_view codes);

/// Calls `emit(code, first)` for every code point of the full lower-case form
/// of each character of `text`, `first` marking the first code point of a
/// character's form. Each character is lower-cased on its own, without context.
template <class Emit>
void append_lowercase_code_points(std::string_view text, Emit emit);

/// Whether an ASCII byte is a word character (a letter, a digit or "_").
inline bool is_ascii_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// Whether the character at `offset` (none at the end) is Alphabetic, Numeric or "_".
bool is_word_character_at(std::string_view text, std::size_t offset);
/// The same for the character that ends just before `offset` (none at 0).
bool is_word_character_before(std::string_view text, std::size_t offset);

// ---- implementation -------------------------------------------------------

char32_t decode_code_point(std::string_view text, std::size_t offset, std::size_t length);

template <class Emit>
void append_lowercase_code_points(std::string_view text, Emit emit) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            emit(static_cast<char32_t>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte),
                 true);
            ++offset;
            continue;
        }
        const std::size_t length = utf8_length_at(text, offset);
        // One character's lower-case form fits the string's inline buffer.
        const std::string lower = text::to_lowercase(text.substr(offset, length));
        bool first = true;
        for (std::size_t at = 0; at < lower.size();) {
            const std::size_t step = utf8_length_at(lower, at);
            emit(decode_code_point(lower, at, step), first);
            first = false;
            at += step;
        }
        offset += length;
    }
}

}  // namespace vellaris::markdown
