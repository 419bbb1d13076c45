#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellaris::text {

/// The kinds of character the tokenizer tells apart (general categories C*,
/// Mn and P*); every other character is `None`.
enum class CharKind : std::uint8_t { None, Other, Mark, Punctuation };

CharKind char_kind(char32_t code);

/// The White_Space property.
bool is_white_space(char32_t code);

/// Alphabetic, or of general category Nd, Nl or No: what a word is made of.
bool is_alphanumeric(char32_t code);

/// The canonical combining class (0 for starters).
std::uint8_t combining_class(char32_t code);

/// A character's full canonical decomposition (itself when it has none);
/// at most four characters.
struct Decomposed {
    std::array<char32_t, 4> codes{};
    std::size_t size = 0;
};
Decomposed decompose(char32_t code);

/// The full lowercase mapping of one character, without context (at most
/// three characters: U+0130 gives two).
struct Lowered {
    std::array<char32_t, 3> codes{};
    std::size_t size = 0;
};
Lowered lowercase_code(char32_t code);

/// Decodes the well-formed UTF-8 sequence at `offset`; `length` 0 means the
/// byte there does not start one.
char32_t decode_utf8_at(std::string_view text, std::size_t offset, std::size_t& length);

}  // namespace vellaris::text
