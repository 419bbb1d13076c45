#include "host/preview_scan.hpp"

#include <algorithm>
#include <cstring>

namespace vellaris::host {
namespace {

constexpr std::size_t NOT_FOUND = std::string_view::npos;

// The openings and the closing are literals the engine finds with a
// vectorised search; what lies between is plain byte scanning here.
const Regex& meta_open_regex() {
    static const Regex regex(R"((?is)<meta\b)", "valid meta opening regex");
    return regex;
}

const Regex& title_open_regex() {
    static const Regex regex(R"((?is)<title)", "valid title opening regex");
    return regex;
}

const Regex& title_close_regex() {
    static const Regex regex(R"((?is)</title>)", "valid title closing regex");
    return regex;
}

// Outside ASCII, word and space characters are the engine's Unicode classes.
const Regex& word_boundary_regex() {
    static const Regex regex(R"(\b)", "valid word boundary regex");
    return regex;
}

const Regex& white_space_regex() {
    static const Regex regex(R"(\s)", "valid white space regex");
    return regex;
}

// What each byte is to the scanners; WIDE bytes start or continue a
// character outside ASCII, which the slower paths judge.
enum ByteClass : unsigned char {
    NAME = 1,   // [a-zA-Z_:.-]
    WORD = 2,   // \w
    SPACE = 4,  // \s
    QUOTE = 8,  // ["']
    WIDE = 16,
};

constexpr std::array<unsigned char, 256> byte_classes() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        unsigned char bits = 0;
        bits |= letter || c == '_' || c == ':' || c == '.' || c == '-' ? NAME : 0;
        bits |= letter || (c >= '0' && c <= '9') || c == '_' ? WORD : 0;
        bits |= c == ' ' || (c >= '\t' && c <= '\r') ? SPACE : 0;
        bits |= c == '"' || c == '\'' ? QUOTE : 0;
        bits |= c >= 0x80 ? WIDE : 0;
        classes[static_cast<std::size_t>(c)] = bits;
    }
    return classes;
}
constexpr std::array<unsigned char, 256> BYTE_CLASSES = byte_classes();

unsigned char class_at(std::string_view text, std::size_t at) {
    return BYTE_CLASSES[static_cast<unsigned char>(text[at])];
}

std::size_t find_byte(std::string_view text, std::size_t from, char wanted) {
    if (from >= text.size()) {
        return NOT_FOUND;
    }
    const void* found = std::memchr(text.data() + from, wanted, text.size() - from);
    return found == nullptr
               ? NOT_FOUND
               : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

unsigned char byte_at(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]);
}

// The length of the name character at `at`, or 0. Caseless, the class also
// holds the other cases of "k" and "s": KELVIN SIGN and LONG S.
std::size_t name_char_length(std::string_view text, std::size_t at) {
    const unsigned char c = byte_at(text, at);
    if (c < 0x80) {
        return (BYTE_CLASSES[c] & NAME) != 0 ? 1 : 0;
    }
    if (c == 0xC5 && at + 1 < text.size() && byte_at(text, at + 1) == 0xBF) {
        return 2;  // U+017F
    }
    if (c == 0xE2 && at + 2 < text.size() && byte_at(text, at + 1) == 0x84 &&
        byte_at(text, at + 2) == 0xAA) {
        return 3;  // U+212A
    }
    return 0;
}

bool is_word_boundary(std::string_view text, std::size_t at) {
    const bool before_ascii = at == 0 || byte_at(text, at - 1) < 0x80;
    const bool after_ascii = at == text.size() || byte_at(text, at) < 0x80;
    if (!before_ascii || !after_ascii) {
        return word_boundary_regex().match_at(text, at).has_value();
    }
    const bool before = at > 0 && (class_at(text, at - 1) & WORD) != 0;
    const bool after = at < text.size() && (class_at(text, at) & WORD) != 0;
    return before != after;
}

// Outside ASCII the engine judges each character.
std::size_t skip_white_space(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const unsigned char bits = class_at(text, at);
        if ((bits & WIDE) == 0) {
            if ((bits & SPACE) == 0) {
                break;
            }
            ++at;
        } else if (const auto space = white_space_regex().match_at(text, at)) {
            at = space->end;
        } else {
            break;
        }
    }
    return at;
}

// The common case inline: the next byte is ASCII and not a space.
std::size_t skip_spaces(std::string_view text, std::size_t at) {
    if (at < text.size() && (class_at(text, at) & (SPACE | WIDE)) == 0) {
        return at;
    }
    return skip_white_space(text, at);
}

RegexMatch unset_match(std::size_t start, std::size_t end) {
    RegexMatch match;
    match.start = start;
    match.end = end;
    match.groups.fill(RegexMatch::UNSET);
    return match;
}

}  // namespace

// A tag runs to the first ">" after its opening; without one, no later
// opening has one either, so the scan ends.
const RegexMatch* MetaTagScanner::next() {
    if (m_done) {
        return nullptr;
    }
    const auto open = meta_open_regex().find(m_text, m_at);
    const std::size_t close = open ? find_byte(m_text, open->end, '>') : NOT_FOUND;
    if (close == NOT_FOUND) {
        m_done = true;
        return nullptr;
    }
    m_at = close + 1;
    m_match = unset_match(open->start, close + 1);
    return &m_match;
}

inline std::size_t MetaAttributeScanner::closing_quote(std::size_t from) {
    // Most values are short: their bytes are looked at directly first.
    constexpr std::size_t NEAR = 16;
    if (m_text.size() - from > NEAR) {
        for (const std::size_t near_end = from + NEAR; from < near_end; ++from) {
            if ((class_at(m_text, from) & QUOTE) != 0) {
                return from;
            }
        }
    }
    constexpr std::array<char, 2> QUOTES = {'"', '\''};
    for (std::size_t i = 0; i < QUOTES.size(); ++i) {
        // A remembered place still answers while it lies at or after `from`
        // (the scan only moves forward, so nothing lies between).
        if (!m_quote_known[i] || m_next_quote[i] < from) {
            const std::size_t found = find_byte(m_text, from, QUOTES[i]);
            m_next_quote[i] = found == NOT_FOUND ? m_text.size() : found;
            m_quote_known[i] = true;
        }
    }
    return std::min(m_next_quote[0], m_next_quote[1]);
}

// Every start inside one run of name characters meets the same "=" and
// quotes after the run, so a run either fails whole or matches from its
// leftmost word boundary: one look per run instead of one attempt per byte.
// A crowded tag holds little else, so the ASCII steps are kept short.
const RegexMatch* MetaAttributeScanner::next() {
    const std::string_view text = m_text;
    const std::size_t size = text.size();
    std::size_t at = m_at;
    while (!m_done) {
        std::size_t length = 0;
        unsigned char bits = 0;
        for (; at < size; ++at) {
            bits = class_at(text, at);
            if ((bits & NAME) != 0) {
                length = 1;
                break;
            }
            if ((bits & WIDE) != 0 && (length = name_char_length(text, at)) > 0) {
                break;
            }
        }
        if (at == size) {
            break;
        }
        const std::size_t run_start = at;
        // A run that starts with a word character after an ASCII non-word
        // one (or at the start) starts at a word boundary.
        const bool starts_at_boundary =
            (bits & WORD) != 0 && (at == 0 || (class_at(text, at - 1) & (WORD | WIDE)) == 0);
        for (at += length; at < size; at += length) {
            bits = class_at(text, at);
            length = (bits & NAME) != 0 ? 1 : (bits & WIDE) != 0 ? name_char_length(text, at) : 0;
            if (length == 0) {
                break;
            }
        }
        const std::size_t run_end = at;
        std::size_t next = run_end;
        if (next == size) {
            continue;
        }
        if (text[next] != '=') {
            next = skip_white_space(text, next);
            if (next == size || text[next] != '=') {
                continue;
            }
        }
        next = skip_spaces(text, next + 1);
        if (next == size || (class_at(text, next) & QUOTE) == 0) {
            continue;
        }
        const std::size_t value_start = next + 1;
        const std::size_t value_end = closing_quote(value_start);
        if (value_end == size) {
            // Every later value would need a quote after this one.
            break;
        }
        std::size_t name_start = run_start;
        if (!starts_at_boundary) {
            while (name_start < run_end && !is_word_boundary(text, name_start)) {
                name_start += name_char_length(text, name_start);
            }
            if (name_start == run_end) {
                continue;
            }
        }
        m_at = value_end + 1;
        m_match.start = name_start;
        m_match.end = value_end + 1;
        m_match.groups[0] = name_start;
        m_match.groups[1] = run_end;
        m_match.groups[2] = value_start;
        m_match.groups[3] = value_end;
        m_match.groups[4] = RegexMatch::UNSET;
        m_match.groups[5] = RegexMatch::UNSET;
        return &m_match;
    }
    m_done = true;
    return nullptr;
}

// The first opening decides: its first ">" and the first closing after it,
// else no opening after it finds one either.
std::optional<RegexMatch> find_title_element(std::string_view text) {
    const auto open = title_open_regex().find(text);
    const std::size_t content_start = open ? find_byte(text, open->end, '>') : NOT_FOUND;
    if (content_start == NOT_FOUND) {
        return std::nullopt;
    }
    const auto close = title_close_regex().find(text, content_start + 1);
    if (!close) {
        return std::nullopt;
    }
    RegexMatch match = unset_match(open->start, close->end);
    match.groups[0] = content_start + 1;
    match.groups[1] = close->start;
    return match;
}

}  // namespace vellaris::host
