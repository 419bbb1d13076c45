#include <array>
#include <cstdint>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/notes/html_entities.hpp"

namespace vellaris::markdown {
namespace {

// The longest legacy name ("middot", "frac12"): no need to look further.
constexpr std::size_t LONGEST_LEGACY_NAME = 6;
constexpr char32_t REPLACEMENT = 0xFFFD;

// What browsers read for the C1 range, where pages meant windows-1252; zero
// where that code page has a hole and the code point stays as it is.
constexpr std::array<char32_t, 32> WINDOWS_1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

char32_t numeric_reference_value(std::uint32_t value) {
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return REPLACEMENT;
    }
    if (value >= 0x80 && value <= 0x9F && WINDOWS_1252[value - 0x80] != 0) {
        return WINDOWS_1252[value - 0x80];
    }
    return value;
}

// Reads "#123", "#x1F" (with or without ";") at `at`, just after "&"; the
// position after it, or `at` when there is no reference.
std::size_t read_numeric(std::string_view text, std::size_t at, std::string& out) {
    std::size_t i = at + 1;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    i += hex ? 1 : 0;
    const std::size_t digits_start = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? hex_digit_value(text[i])
                              : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) {
            break;
        }
        // Past U+10FFFF the value is only ever "too large": stop growing it.
        value =
            value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (i == digits_start) {
        return at;
    }
    vellaris::text::append_utf8(out, numeric_reference_value(value));
    return i < text.size() && text[i] == ';' ? i + 1 : i;
}

std::size_t read_named(std::string_view text, std::size_t at, HtmlTextKind kind, std::string& out) {
    std::size_t end = at;
    while (end < text.size() && is_ascii_alphanumeric(text[end])) {
        ++end;
    }
    const std::string_view run = text.substr(at, end - at);
    if (run.empty()) {
        return at;
    }
    if (end < text.size() && text[end] == ';') {
        if (const auto found = find_html_entity(run)) {
            out += *found;
            return end + 1;
        }
    }
    for (std::size_t length = std::min(run.size(), LONGEST_LEGACY_NAME); length >= 2; --length) {
        const auto found = find_legacy_html_entity(run.substr(0, length));
        if (!found) {
            continue;
        }
        const std::size_t after = at + length;
        if (kind == HtmlTextKind::AttributeValue && after < text.size() &&
            (text[after] == '=' || is_ascii_alphanumeric(text[after]))) {
            return at;
        }
        out += *found;
        return after;
    }
    return at;
}

}  // namespace

std::string decode_html_references(std::string_view text, HtmlTextKind kind) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        const std::size_t at = amp + 1;
        const std::size_t next = at < text.size() && text[at] == '#'
                                     ? read_numeric(text, at, out)
                                     : read_named(text, at, kind, out);
        if (next == at) {
            out += '&';
        }
        i = next;
    }
    return out;
}

}  // namespace vellaris::markdown
