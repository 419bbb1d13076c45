/*
 * Walks UTF-8 text by character and tells word characters from others, on either side of a byte
 * offset. A character's length comes from its lead byte, cut to the continuation bytes present,
 * and that length then bounds what is decoded or classified. Single bytes are judged by the ASCII
 * test; longer characters go to a regex.
 */
#include "markdown/references/unicode_scan.hpp"

#include "lib/regex.hpp"
#include "lib/text/lowercase.hpp"

namespace vellaris::markdown {
namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_word_character(std::string_view character) {
    if (character.size() == 1) {
        // A stray byte from 0x80 up also lands here and counts as no word character.
        return is_ascii_word_byte(character[0]);
    }
    // Compiled on the first longer character, then reused by later calls.
    static const Regex word_character(R"([\p{Alphabetic}\p{N}_])",
                                      "Failed to compile word character regex");
    return word_character.match_at(character, 0).has_value();
}

}  // namespace

std::size_t utf8_length_at(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    std::size_t valid = 1;
    // Stops early at the text's end or at a foreign byte: E2 82 followed by "a" gives 2, not 3.
    while (valid < length && offset + valid < text.size() &&
           is_continuation(text[offset + valid])) {
        ++valid;
    }
    return valid;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += is_continuation(c) ? 0 : 1;
    }
    return count;
}

char32_t decode_code_point(std::string_view text, std::size_t offset, std::size_t length) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[offset + i]);
    };
    switch (length) {
    case 2:
        // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) |
               (byte(2) & 0x3F);
    case 4:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
               (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default:
        return byte(0);
    }
}

std::string to_utf8(std::u32string_view codes) {
    std::string out;
    for (const char32_t code : codes) {
        text::append_utf8(out, code);
    }
    return out;
}

bool is_word_character_at(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return false;
    }
    return is_word_character(text.substr(offset, utf8_length_at(text, offset)));
}

bool is_word_character_before(std::string_view text, std::size_t offset) {
    if (offset == 0) {
        return false;
    }
    std::size_t start = offset - 1;
    // Goes back over at most three continuation bytes, as a sequence has at most four bytes.
    while (start > 0 && offset - start < 4 && is_continuation(text[start])) {
        --start;
    }
    return is_word_character(text.substr(start, offset - start));
}

}  // namespace vellaris::markdown
