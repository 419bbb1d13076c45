#include "markdown/notes/content_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/text.hpp"

namespace vellaris::markdown {
namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

bool is_ascii_space(unsigned char byte) {
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

// Only these lead bytes can start a White_Space character beyond ASCII.
bool may_start_wide_space(unsigned char byte) {
    return byte == 0xC2 || byte == 0xE1 || byte == 0xE2 || byte == 0xE3;
}

// The high bit of each ASCII white-space byte of the chunk.
std::uint64_t ascii_space_bits(std::uint64_t chunk) {
    const std::uint64_t non_ascii = chunk & HIGH_BITS;
    const std::uint64_t low = chunk & ~HIGH_BITS;  // no carries between bytes below
    const std::uint64_t from_tab = (low + ONES * (0x80 - 0x09)) & HIGH_BITS;     // >= 0x09
    const std::uint64_t past_return = (low + ONES * (0x80 - 0x0E)) & HIGH_BITS;  // >= 0x0E
    const std::uint64_t other = chunk ^ (ONES * ' ');
    const std::uint64_t blank = ~(((other & ~HIGH_BITS) + ~HIGH_BITS) | other) & HIGH_BITS;
    return ((from_tab & ~past_return) | blank) & ~non_ascii;
}

// Whether any byte of the chunk equals `byte`.
bool chunk_has(std::uint64_t chunk, unsigned char byte) {
    const std::uint64_t other = chunk ^ (ONES * byte);
    return ((other - ONES) & ~other & HIGH_BITS) != 0;
}

// Whether the chunk may hold the start of a White_Space character beyond ASCII.
bool has_wide_space_lead(std::uint64_t chunk) {
    return (chunk & HIGH_BITS) != 0 && (chunk_has(chunk, 0xC2) || chunk_has(chunk, 0xE1) ||
                                        chunk_has(chunk, 0xE2) || chunk_has(chunk, 0xE3));
}

// How many bytes of `mask` (only high bits set) are marked; a multiply sums
// the eight 0-or-1 bytes into the top byte without a popcount instruction.
std::uint64_t count_high_bits(std::uint64_t mask) {
    return ((mask >> 7) * ONES) >> 56;
}

// Counts words as the places where white space gives way to anything else,
// and scalar values as the bytes that are not continuation bytes. Stretches
// without a possible wide space go eight bytes at a time.
void count_words_and_characters(std::string_view text, ContentStats& stats) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::uint64_t words = 0;
    std::uint64_t continuation_bytes = 0;
    bool after_space = true;
    std::size_t offset = 0;
    while (offset < size) {
        if (offset + 8 <= size) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, bytes + offset, 8);
            // Other non-ASCII bytes belong to words: every White_Space
            // character beyond ASCII starts with one of the lead bytes above.
            if (!has_wide_space_lead(chunk)) {
                const std::uint64_t space = ascii_space_bits(chunk);
                continuation_bytes += count_high_bits(chunk & ~(chunk << 1) & HIGH_BITS);
                // A byte starts a word when it is no space and the byte before it was one.
                const std::uint64_t space_before = (space << 8) | (after_space ? 0x80U : 0U);
                words += count_high_bits(~space & space_before & HIGH_BITS);
                after_space = (space >> 63) != 0;
                offset += 8;
                continue;
            }
        }
        const unsigned char byte = bytes[offset];
        bool space = is_ascii_space(byte);
        std::size_t length = 1;
        if (may_start_wide_space(byte)) {
            if (const std::size_t wide = white_space_length_at(text, offset)) {
                space = true;
                length = wide;
                continuation_bytes += wide - 1;
            }
        }
        if ((byte & 0xC0) == 0x80) {
            ++continuation_bytes;
        }
        words += static_cast<std::uint64_t>(after_space && !space);
        after_space = space;
        offset += length;
    }
    stats.word_count = words;
    stats.char_count = size - continuation_bytes;
}

std::uint64_t count_lines(std::string_view text) {
    const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::uint64_t reading_seconds(std::uint64_t words) {
    // Done in this order in doubles on purpose: 410 words give 122, not 123.
    const double seconds = static_cast<double>(words) / 200.0 * 60.0;
    constexpr double LIMIT = 18446744073709551616.0;  // 2^64
    if (seconds >= LIMIT) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(std::trunc(seconds));
}

}  // namespace

ContentStats compute_content_stats(std::string_view text) {
    ContentStats stats;
    count_words_and_characters(text, stats);
    stats.line_count = count_lines(text);
    stats.reading_time_secs = reading_seconds(stats.word_count);
    return stats;
}

ordered_json to_json(const ContentStats& stats) {
    return {{"word_count", stats.word_count},
            {"char_count", stats.char_count},
            {"line_count", stats.line_count},
            {"reading_time_secs", stats.reading_time_secs}};
}

}  // namespace vellaris::markdown
