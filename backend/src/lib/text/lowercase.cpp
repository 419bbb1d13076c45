/*
 * Maps UTF-8 text to lower or upper case one character at a time through sorted tables, and
 * compares texts by their lowercase forms. Each step decodes the sequence at an offset, looks its
 * code point up, appends the mapping or the original bytes, and answers how many input bytes it
 * took, which moves the caller's loop on. A byte that starts no well-formed sequence is copied
 * alone, so malformed input survives and the loops still advance. The single-character functions
 * declared in unicode_properties.hpp are defined here because they share the decoder and the
 * table.
 */
#include "lib/text/lowercase.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/text/unicode_properties.hpp"

namespace vellaris::text {
namespace {

struct CaseEntry {
    char32_t from;
    std::array<char32_t, 3> to;  // unused places are 0
};

#include "lowercase_table.inc"

// Decodes the well-formed sequence at `offset`; `length` 0 means the byte is
// not the start of one and passes unchanged.
char32_t decode_at(std::string_view text, std::size_t offset, std::size_t& length) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[offset + i]);
    };
    // The lead byte is read without a bounds check, so `offset` must be below text.size();
    // `continuation` tests the bound before it reads a later byte.
    const unsigned char lead = byte(0);
    const std::size_t available = text.size() - offset;
    const auto continuation = [&](std::size_t i) {
        return i < available && (byte(i) & 0xC0) == 0x80;
    };
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
        length = 2;
        return (char32_t(lead & 0x1F) << 6) | (byte(1) & 0x3F);
    }
    if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
        const char32_t code =
            (char32_t(lead & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        // The bit patterns alone still admit overlong forms and surrogates: E0 80 80 gives 0 and
        // ED A0 80 gives U+D800, and both end with length 0. E2 82 AC gives 0x2000 | 0x80 | 0x2C,
        // which is U+20AC, and passes.
        if (code >= 0x800 && (code < 0xD800 || code > 0xDFFF)) {
            length = 3;
            return code;
        }
    }
    if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        const char32_t code = (char32_t(lead & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                              (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        // F0 80 80 80 would be overlong, and F4 90 80 80 would give 0x110000, past the last code
        // point.
        if (code >= 0x10000 && code <= 0x10FFFF) {
            length = 4;
            return code;
        }
    }
    length = 0;
    return 0;
}

// Searches by halving, so the table must stay sorted by ascending `from`; null means that the
// character maps to itself.
template <std::size_t N>
const CaseEntry* find_entry(const CaseEntry (&table)[N], char32_t code) {
    const auto* end = std::end(table);
    const auto* found =
        std::lower_bound(std::begin(table), end, code, [](const CaseEntry& entry, char32_t wanted) {
            return entry.from < wanted;
        });
    return found != end && found->from == code ? found : nullptr;
}

// Appends the mapped form of the character (or stray byte) at `offset` and
// answers how many bytes it took.
template <std::size_t N>
std::size_t append_mapped_at(const CaseEntry (&table)[N],
                             std::string& out,
                             std::string_view text,
                             std::size_t offset) {
    std::size_t length = 0;
    const char32_t code = decode_at(text, offset, length);
    if (length == 0) {
        out += text[offset];
        return 1;
    }
    if (const CaseEntry* entry = find_entry(table, code)) {
        for (const char32_t mapped : entry->to) {
            if (mapped != 0) {
                append_utf8(out, mapped);
            }
        }
    } else {
        out.append(text, offset, length);
    }
    return length;
}

// Settles ASCII without a table search ('A', 65, becomes 97) and leaves the rest to the table.
// `offset` must lie inside `text`.
std::size_t append_lowercase_at(std::string& out, std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) {
        out += static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
        return 1;
    }
    return append_mapped_at(LOWERCASE_TABLE, out, text, offset);
}

}  // namespace

std::string to_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        offset += append_lowercase_at(out, text, offset);
    }
    return out;
}

std::string to_uppercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        offset += append_mapped_at(UPPERCASE_TABLE, out, text, offset);
    }
    return out;
}

bool equals_lowercase(std::string_view a, std::string_view b) {
    // Lowercase forms of ASCII stay ASCII and nothing else becomes ASCII
    // except through the table, so compare piecewise.
    std::string left;
    std::string right;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        left.clear();
        right.clear();
        i += append_lowercase_at(left, a, i);
        j += append_lowercase_at(right, b, j);
        // For example, U+0130 yields "i" plus U+0307 in one piece, while the other side yields
        // only "i" for its first character.
        if (left != right) {
            // A two-character form (U+0130) can line up with two characters
            // of the other side; settle such rare cases on whole texts.
            return to_lowercase(a) == to_lowercase(b);
        }
    }
    // Every pair of pieces matched, so the texts are equal only if both ran out together.
    return i == a.size() && j == b.size();
}

char32_t decode_utf8_at(std::string_view text, std::size_t offset, std::size_t& length) {
    return decode_at(text, offset, length);
}

// An entry has three places, as many as `codes`, so the copy cannot overrun it.
Lowered lowercase_code(char32_t code) {
    Lowered out;
    if (const CaseEntry* entry = find_entry(LOWERCASE_TABLE, code)) {
        for (const char32_t mapped : entry->to) {
            if (mapped != 0) {
                out.codes[out.size++] = mapped;
            }
        }
    } else {
        out.codes[0] = code;
        out.size = 1;
    }
    return out;
}

// Picks one to four bytes by the size of `code` and does not validate it, so callers must pass a
// real code point and no surrogate. U+0307 takes the two-byte branch: 0xC0 | 0x0C and 0x80 | 0x07
// give CC 87.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace vellaris::text
