/*
 * Checks and repairs UTF-8, and trims, lowercases and converts line ends, working on raw bytes.
 * decode_utf8_lossy runs the validity check first and moves valid input out without copying it;
 * only invalid input goes through the slower loop of ASCII runs and single sequences. Trimming
 * steps over one white-space character at a time, and the backward step reuses the forward one.
 * The trimmed results are views into the caller's text, which must outlive them.
 */
#include "lib/text.hpp"

#include <cstdint>
#include <cstring>

namespace vellaris {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The length of the well-formed sequence at `offset`, or 0 with `subpart`
// set to the length of the maximal invalid subpart to replace.
std::size_t sequence_length(std::string_view bytes, std::size_t offset, std::size_t& subpart) {
    const auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(bytes[offset + i]);
    };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes and F5 upwards
    // lies beyond Unicode, so no branch takes them.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // overlong
        high = lead == 0xED ? 0x9F : 0xBF;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // overlong
        high = lead == 0xF4 ? 0x8F : 0xBF;  // beyond U+10FFFF
    } else {
        subpart = 1;
        return 0;
    }
    const std::size_t available = bytes.size() - offset;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char first_low = i == 1 ? low : 0x80;
        const unsigned char first_high = i == 1 ? high : 0xBF;
        // The length test comes first so that at(i) does not read past the end. On failure the i
        // bytes before the bad one become a single replacement: in E2 82 41 the check fails at i =
        // 2, subpart is 2 and "A" is read afresh.
        if (i >= available || at(i) < first_low || at(i) > first_high) {
            subpart = i;
            return 0;
        }
    }
    return length;
}

// Counts the ASCII bytes from `offset` by sixteen, then eight, then one. A block with a high bit
// set is not stepped over, so the finer loops find the exact end: twenty ASCII bytes before a
// final two-byte letter take one block of sixteen and four single steps.
std::size_t ascii_run(std::string_view bytes, std::size_t offset) {
    std::size_t i = offset;
    while (i + 16 <= bytes.size()) {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        // memcpy reads eight bytes at any alignment, and byte order does not matter to the mask.
        std::memcpy(&first, bytes.data() + i, 8);
        std::memcpy(&second, bytes.data() + i + 8, 8);
        if (((first | second) & 0x8080808080808080ULL) != 0) {
            break;
        }
        i += 16;
    }
    while (i + 8 <= bytes.size()) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, bytes.data() + i, 8);
        if ((chunk & 0x8080808080808080ULL) != 0) {
            break;
        }
        i += 8;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
    }
    return i - offset;
}

// Writes the three-byte form: for U+FFFD the shifts give F, 3F and 3D, hence EF BF BD.
void append_utf8(std::string& out, char32_t code_point) {
    // Only ever called with U+FFFD.
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
}

// The White_Space characters beyond ASCII, as UTF-8: U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t wide_white_space_length(unsigned char b0, unsigned char b1, unsigned char b2) {
    if (b0 == 0xC2) {
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    if (b0 == 0xE1) {
        return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    }
    if (b0 == 0xE2 && b1 == 0x80) {
        return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    }
    if (b0 == 0xE2 && b1 == 0x81) {
        return b2 == 0x9F ? 3 : 0;
    }
    if (b0 == 0xE3) {
        return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    }
    return 0;
}

bool is_ascii_white_space(unsigned char byte) {
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

}  // namespace

// The check alone, every sequence form written out: notes mix ASCII with a
// non-ASCII letter every few words, and each read note passes through here.
bool is_valid_utf8(std::string_view bytes) {
    // Plain char may be signed, which would make bytes from 80 up negative and break the range
    // tests.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    const auto continues = [&](std::size_t at, unsigned char low, unsigned char high) {
        return data[at] >= low && data[at] <= high;
    };
    std::size_t offset = 0;
    while (offset < size) {
        const unsigned char lead = data[offset];
        if (lead < 0x80) {
            offset += ascii_run(bytes, offset);
            continue;
        }
        const std::size_t left = size - offset;
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (left < 2 || !continues(offset + 1, 0x80, 0xBF)) {
                return false;
            }
            offset += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;   // overlong
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // surrogates
            if (left < 3 || !continues(offset + 1, low, high) ||
                !continues(offset + 2, 0x80, 0xBF)) {
                return false;
            }
            offset += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;   // overlong
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;  // beyond U+10FFFF
            if (left < 4 || !continues(offset + 1, low, high) ||
                !continues(offset + 2, 0x80, 0xBF) || !continues(offset + 3, 0x80, 0xBF)) {
                return false;
            }
            offset += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::string decode_utf8_lossy(std::string&& bytes) {
    if (is_valid_utf8(bytes)) {
        return std::move(bytes);
    }
    std::string out;
    // A replacement takes three bytes and may stand for just one, so the output can outgrow the
    // input; the spare room covers eight such cases.
    out.reserve(bytes.size() + 16);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t run = ascii_run(bytes, offset);
        out.append(bytes, offset, run);
        offset += run;
        if (offset >= bytes.size()) {
            break;
        }
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, offset, subpart);
        if (length == 0) {
            append_utf8(out, REPLACEMENT);
            offset += subpart;
        } else {
            out.append(bytes, offset, length);
            offset += length;
        }
    }
    return out;
}

std::string to_lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t cr = text.find("\r\n"); cr != std::string_view::npos;
         cr = text.find("\r\n", start)) {
        out.append(text, start, cr - start);
        // Restarting at the LF drops just the CR: for "a\r\nb" `start` goes from 0 to 2, and the
        // final append adds "\nb". A lone CR stays.
        start = cr + 1;
    }
    out.append(text, start);
    return out;
}

std::size_t white_space_length_at(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return 0;
    }
    const auto b0 = static_cast<unsigned char>(text[offset]);
    if (b0 < 0x80) {
        return is_ascii_white_space(b0) ? 1 : 0;
    }
    const auto byte = [&](std::size_t i) {
        // Bytes past the end read as 0, which fits no white-space pattern, so a truncated
        // character counts as none.
        return offset + i < text.size() ? static_cast<unsigned char>(text[offset + i]) : 0;
    };
    const std::size_t length = wide_white_space_length(b0, byte(1), byte(2));
    return offset + length <= text.size() ? length : 0;
}

std::size_t white_space_length_before(std::string_view text, std::size_t end) {
    if (end == 0 || end > text.size()) {
        return 0;
    }
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
        return is_ascii_white_space(last) ? 1 : 0;
    }
    // Comparing with the exact length makes sure the character ends at `end`. After U+3000 (E3 80
    // 80) the try at end - 2 lands on a continuation byte and gives 0, and the one at end - 3
    // gives 3.
    if (end >= 2 && white_space_length_at(text, end - 2) == 2) {
        return 2;
    }
    if (end >= 3 && white_space_length_at(text, end - 3) == 3) {
        return 3;
    }
    return 0;
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (const std::size_t length = white_space_length_before(text, end)) {
        end -= length;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (const std::size_t length = white_space_length_at(text, start)) {
        start += length;
    }
    // When the whole text is white space, `start` equals its size, and substr then gives an empty
    // view.
    return trim_white_space_end(text.substr(start));
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only A to Z change, so the bytes of multi-byte UTF-8 characters stay as they are.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace vellaris
