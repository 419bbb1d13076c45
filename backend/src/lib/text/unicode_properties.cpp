/*
 * Answers questions about single code points from sorted tables: kind, white space, alphanumeric,
 * combining class and canonical decomposition. The range lookups share one binary search, and a
 * code point outside every range gets the neutral answer (None, false or 0). Decomposition
 * searches for an exact entry instead, after handling Hangul syllables by arithmetic.
 */
#include "lib/text/unicode_properties.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace vellaris::text {
namespace {

struct KindRange {
    char32_t first;
    char32_t last;
    CharKind kind;
};

struct ClassRange {
    char32_t first;
    char32_t last;
    std::uint8_t combining_class;
};

struct WhiteSpaceRange {
    char32_t first;
    char32_t last;
};

struct AlphanumericRange {
    char32_t first;
    char32_t last;
};

struct Decomposition {
    char32_t from;
    std::uint32_t offset;  // into DECOMPOSED
    std::uint32_t size;
};

#include "unicode_properties_table.inc"

// The range holding `code`, or null.
template <class Range, std::size_t N>
const Range* find_range(const Range (&table)[N], char32_t code) {
    const auto* end = std::end(table);
    // Finds the first range that starts after `code`, so only the one before it can hold it. This
    // needs ranges sorted by `first` and not overlapping. With 10–20 and 30–40, code 25 stops at
    // 30, steps back to 10–20 and fails the test against `last`.
    const auto* found =
        std::upper_bound(std::begin(table), end, code, [](char32_t wanted, const Range& range) {
            return wanted < range.first;
        });
    if (found == std::begin(table)) {
        return nullptr;
    }
    --found;
    return code <= found->last ? found : nullptr;
}

// Hangul syllables decompose by arithmetic rather than by table.
constexpr char32_t HANGUL_FIRST = 0xAC00;
constexpr char32_t HANGUL_LAST = 0xD7A3;
constexpr char32_t LEADING_FIRST = 0x1100;
constexpr char32_t VOWEL_FIRST = 0x1161;
// One below the first trailing consonant, because a remainder of 0 means that the syllable has
// none.
constexpr char32_t TRAILING_FIRST = 0x11A7;
constexpr char32_t VOWEL_COUNT = 21;
constexpr char32_t TRAILING_COUNT = 28;

}  // namespace

CharKind char_kind(char32_t code) {
    const KindRange* range = find_range(KIND_RANGES, code);
    return range != nullptr ? range->kind : CharKind::None;
}

bool is_white_space(char32_t code) {
    return find_range(WHITE_SPACE_RANGES, code) != nullptr;
}

bool is_alphanumeric(char32_t code) {
    return find_range(ALPHANUMERIC_RANGES, code) != nullptr;
}

std::uint8_t combining_class(char32_t code) {
    const ClassRange* range = find_range(COMBINING_CLASS_RANGES, code);
    return range != nullptr ? range->combining_class : 0;
}

Decomposed decompose(char32_t code) {
    Decomposed out;
    if (code >= HANGUL_FIRST && code <= HANGUL_LAST) {
        // U+D55C has index 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives
        // U+1161, and 10588 % 28 = 4 gives U+11AB.
        const char32_t index = code - HANGUL_FIRST;
        out.codes[0] = LEADING_FIRST + index / (VOWEL_COUNT * TRAILING_COUNT);
        out.codes[1] = VOWEL_FIRST + (index % (VOWEL_COUNT * TRAILING_COUNT)) / TRAILING_COUNT;
        const char32_t trailing = index % TRAILING_COUNT;
        out.size = 2;
        if (trailing != 0) {
            out.codes[out.size++] = TRAILING_FIRST + trailing;
        }
        return out;
    }
    const auto* end = std::end(DECOMPOSITIONS);
    const auto* found = std::lower_bound(
        std::begin(DECOMPOSITIONS), end, code, [](const Decomposition& entry, char32_t wanted) {
            return entry.from < wanted;
        });
    if (found == end || found->from != code) {
        out.codes[0] = code;
        out.size = 1;
        return out;
    }
    // Must come before the copy, which would otherwise write past the four places of `codes`.
    if (found->size > out.codes.size()) {
        throw std::logic_error("a decomposition longer than four characters");
    }
    std::copy_n(std::begin(DECOMPOSED) + found->offset, found->size, out.codes.begin());
    out.size = found->size;
    return out;
}

}  // namespace vellaris::text
