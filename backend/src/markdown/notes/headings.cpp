// Heading extraction in four steps: find the inline code spans of the body
// (a first parse), mask the wiki links outside them with placeholder words,
// collect the headings' text from a second parse, and finish each heading
// (labels back in, white space collapsed, a unique anchor).
//
// md4c hands some things over raw that the rules want cooked: entities come
// as their source text, a strikethrough span does not say whether it was
// written with one tilde or two, and a code span carries no offsets. The
// callbacks below make up for each where it arises.

#include "markdown/notes/headings.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <md4c.h>

#include "lib/text.hpp"
#include "markdown/notes/extraction.hpp"
#include "markdown/notes/html_entities.hpp"

namespace vellaris::markdown {
namespace {

constexpr std::string_view TOKEN_BASE = "REVUREDEREDUVADI";
constexpr std::string_view PLACEHOLDER_END = "TOKEN";
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::string_view EMPTY_HEADING_ANCHOR = "heading";

// --- step 1: inline code spans ------------------------------------------

bool is_line_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// md4c reports a code span's text but not where the span lies. Its text
// pointers point into the source, except for a line end inside the span,
// which comes as a separate " " from elsewhere; the span is then the text's
// extent widened over the stripped spaces and the backtick runs.
class CodeSpanFinder {
public:
    explicit CodeSpanFinder(std::string_view body) : m_body(body) {}

    std::vector<ByteRange> run() {
        MD_PARSER parser{};
        parser.flags = 0;
        parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self) {
            if (type == MD_BLOCK_CODE) {
                ++static_cast<CodeSpanFinder*>(self)->m_code_blocks;
            }
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
            if (type == MD_BLOCK_CODE) {
                --static_cast<CodeSpanFinder*>(self)->m_code_blocks;
            }
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE type, void*, void* self) {
            if (type == MD_SPAN_CODE) {
                static_cast<CodeSpanFinder*>(self)->m_span.reset();
            }
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
            if (type == MD_SPAN_CODE) {
                static_cast<CodeSpanFinder*>(self)->finish_span();
            }
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            if (type == MD_TEXT_CODE) {
                static_cast<CodeSpanFinder*>(self)->add_code_text(text, size);
            }
            return 0;
        };
        md_parse(m_body.data(), static_cast<MD_SIZE>(m_body.size()), &parser, this);
        return std::move(m_ranges);
    }

private:
    void add_code_text(const char* text, std::size_t size) {
        const char* begin = m_body.data();
        if (m_code_blocks > 0 || text < begin || text + size > begin + m_body.size()) {
            return;
        }
        const auto start = static_cast<std::size_t>(text - begin);
        if (!m_span) {
            m_span = ByteRange{start, start + size};
        } else {
            m_span->start = std::min(m_span->start, start);
            m_span->end = std::max(m_span->end, start + size);
        }
    }

    void finish_span() {
        if (!m_span) {
            return;
        }
        std::size_t start = m_span->start;
        std::size_t end = m_span->end;
        while (start > 0 && is_line_space(m_body[start - 1])) {
            --start;
        }
        while (start > 0 && m_body[start - 1] == '`') {
            --start;
        }
        while (end < m_body.size() && is_line_space(m_body[end])) {
            ++end;
        }
        while (end < m_body.size() && m_body[end] == '`') {
            ++end;
        }
        m_ranges.push_back({start, end});
        m_span.reset();
    }

    std::string_view m_body;
    std::vector<ByteRange> m_ranges;
    std::optional<ByteRange> m_span;
    int m_code_blocks = 0;
};

// --- step 2: wiki links --------------------------------------------------

struct Placeholder {
    std::string label;
};

struct MaskedBody {
    std::string text;
    std::string token;
    std::vector<Placeholder> placeholders;  ///< by number
};

std::string placeholder_token(std::string_view body) {
    std::string token(TOKEN_BASE);
    while (body.find(token) != std::string_view::npos) {
        token += 'X';
    }
    return token;
}

// "[[" + one or more bytes other than '[', ']' and '\n' + "]]": the class
// holds no ']', so the only match at `at` ends at the first "]]".
std::optional<std::size_t> wiki_link_end(std::string_view body, std::size_t at) {
    std::size_t i = at + 2;
    while (i < body.size() && body[i] != '[' && body[i] != ']' && body[i] != '\n') {
        ++i;
    }
    if (i == at + 2 || i + 1 >= body.size() || body[i] != ']' || body[i + 1] != ']') {
        return std::nullopt;
    }
    return i + 2;
}

std::string wiki_link_label(std::string_view inner) {
    std::string_view label = inner;
    if (const auto bar = inner.find('|'); bar != std::string_view::npos) {
        const std::string_view after = trim_white_space(inner.substr(bar + 1));
        if (!after.empty()) {
            label = after;
        }
    }
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '\\' && i + 1 < label.size() && label[i + 1] == '|') {
            continue;  // "\|" becomes "|"
        }
        out += label[i];
    }
    return out;
}

bool starts_inside(const std::vector<ByteRange>& ranges, std::size_t& next, std::size_t at) {
    while (next < ranges.size() && ranges[next].end <= at) {
        ++next;
    }
    // Ranges come in document order and never overlap, so only `next` can hold `at`.
    return next < ranges.size() && ranges[next].start <= at;
}

MaskedBody mask_wiki_links(std::string_view body, const std::vector<ByteRange>& code_spans) {
    MaskedBody masked;
    masked.token = placeholder_token(body);
    masked.text.reserve(body.size());
    std::size_t copied = 0;
    std::size_t next_span = 0;
    std::size_t at = body.find("[[");
    while (at != std::string_view::npos) {
        const auto end = wiki_link_end(body, at);
        if (!end) {
            at = body.find("[[", at + 1);
            continue;
        }
        if (!starts_inside(code_spans, next_span, at)) {
            masked.text.append(body.substr(copied, at - copied));
            masked.text += masked.token;
            masked.text += std::to_string(masked.placeholders.size());
            masked.text += PLACEHOLDER_END;
            masked.placeholders.push_back({wiki_link_label(body.substr(at + 2, *end - at - 4))});
            copied = *end;
        }
        at = body.find("[[", *end);
    }
    masked.text.append(body.substr(copied));
    return masked;
}

// --- step 3: the headings' text ------------------------------------------

void append_code_point(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// md4c hands over "&name;", "&#123;" or "&#x1F;" as written (it knows no
// names itself, so an unknown name arrives here too and stays as written).
void append_entity(std::string& out, std::string_view entity) {
    const std::string_view name = entity.substr(1, entity.size() - 2);
    if (name.empty() || name.front() != '#') {
        const auto text = find_html_entity(name);
        out += text ? *text : entity;
        return;
    }
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::uint32_t value = 0;
    // md4c allows at most 7 decimal or 6 hexadecimal digits, so no overflow.
    for (const char digit : name.substr(hex ? 2 : 1)) {
        const std::uint32_t d = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + d;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        out += REPLACEMENT_CHARACTER;
        return;
    }
    append_code_point(out, value);
}

struct RawHeading {
    std::uint8_t level;
    std::string text;
};

// A strikethrough span as md4c reports it. Only double tildes strike; a
// single-tilde span keeps its tildes as text. Which one it was shows in the
// source just before the span's first text: the tilde run, with at most the
// opening marks of spans nested inside it in between.
struct StrikeSpan {
    enum class Tildes { Unknown, One, Two };
    Tildes tildes = Tildes::Unknown;
};

bool is_opening_mark(char c) {
    return c == '*' || c == '_' || c == '[' || c == '!' || c == '`' || c == '<' || c == ' ';
}

class HeadingCollector {
public:
    explicit HeadingCollector(std::string_view source) : m_source(source) {}

    std::vector<RawHeading> run() {
        MD_PARSER parser{};
        parser.flags = MD_FLAG_STRIKETHROUGH;
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            if (type == MD_BLOCK_H) {
                auto& collector = *static_cast<HeadingCollector*>(self);
                collector.m_open = true;
                collector.m_level =
                    static_cast<std::uint8_t>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
                collector.m_text.clear();
            }
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
            if (type == MD_BLOCK_H) {
                auto& collector = *static_cast<HeadingCollector*>(self);
                collector.m_headings.push_back({collector.m_level, std::move(collector.m_text)});
                collector.m_text.clear();
                collector.m_open = false;
                collector.m_strikes.clear();
                collector.m_unresolved = 0;
            }
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE type, void*, void* self) {
            static_cast<HeadingCollector*>(self)->enter_span(type);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
            static_cast<HeadingCollector*>(self)->leave_span(type);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            static_cast<HeadingCollector*>(self)->text(type, std::string_view(text, size));
            return 0;
        };
        md_parse(m_source.data(), static_cast<MD_SIZE>(m_source.size()), &parser, this);
        return std::move(m_headings);
    }

private:
    bool collecting() const { return m_open && m_image_depth == 0; }

    void enter_span(MD_SPANTYPE type) {
        if (type == MD_SPAN_IMG) {
            ++m_image_depth;
        } else if (type == MD_SPAN_DEL && m_open) {
            m_strikes.emplace_back();
            ++m_unresolved;
        }
    }

    void leave_span(MD_SPANTYPE type) {
        if (type == MD_SPAN_IMG) {
            --m_image_depth;
        } else if (type == MD_SPAN_DEL && m_open && !m_strikes.empty()) {
            if (m_strikes.back().tildes == StrikeSpan::Tildes::Unknown) {
                --m_unresolved;  // no text inside: nothing to keep either way
            } else if (m_strikes.back().tildes == StrikeSpan::Tildes::One && collecting()) {
                m_text += '~';
            }
            m_strikes.pop_back();
        }
    }

    // Called at the first text after strike openings: walks back from it over
    // nested opening marks to each opening tilde run, innermost first.
    void resolve_strikes(const char* text) {
        const char* begin = m_source.data();
        if (text < begin || text > begin + m_source.size()) {
            return;
        }
        auto at = static_cast<std::size_t>(text - begin);
        for (std::size_t i = m_strikes.size(); m_unresolved > 0 && i > 0; --i, --m_unresolved) {
            StrikeSpan& strike = m_strikes[i - 1];
            while (at > 0 && is_opening_mark(m_source[at - 1])) {
                --at;
            }
            std::size_t run = 0;
            while (at > 0 && m_source[at - 1] == '~') {
                --at;
                ++run;
            }
            strike.tildes = run == 1 ? StrikeSpan::Tildes::One : StrikeSpan::Tildes::Two;
            if (strike.tildes == StrikeSpan::Tildes::One && collecting()) {
                m_text += '~';
            }
        }
    }

    void text(MD_TEXTTYPE type, std::string_view text) {
        if (!m_open) {
            return;
        }
        if (m_unresolved > 0 && type != MD_TEXT_BR && type != MD_TEXT_SOFTBR) {
            resolve_strikes(text.data());
        }
        switch (type) {
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            m_text += ' ';
            return;
        case MD_TEXT_HTML:
            return;
        default:
            break;
        }
        if (!collecting()) {
            return;
        }
        switch (type) {
        case MD_TEXT_NULLCHAR:
            m_text += REPLACEMENT_CHARACTER;
            break;
        case MD_TEXT_ENTITY:
            append_entity(m_text, text);
            break;
        default:
            m_text += text;
            break;
        }
    }

    std::string_view m_source;
    std::vector<RawHeading> m_headings;
    bool m_open = false;
    std::uint8_t m_level = 1;
    std::string m_text;
    int m_image_depth = 0;
    std::vector<StrikeSpan> m_strikes;
    std::size_t m_unresolved = 0;  ///< the last this many strikes await their first text
};

// --- step 4: finishing ---------------------------------------------------

std::string restore_labels(std::string text, const MaskedBody& masked) {
    if (masked.placeholders.empty()) {
        return text;
    }
    std::string out;
    std::size_t copied = 0;
    std::size_t at = text.find(masked.token);
    while (at != std::string::npos) {
        std::size_t digits_end = at + masked.token.size();
        while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') {
            ++digits_end;
        }
        const std::string_view digits(text.data() + at + masked.token.size(),
                                      digits_end - at - masked.token.size());
        std::size_t number = std::numeric_limits<std::size_t>::max();
        if (!digits.empty() && digits.size() < 19) {
            number = std::stoull(std::string(digits));
        }
        if (number < masked.placeholders.size() &&
            std::string_view(text).substr(digits_end, PLACEHOLDER_END.size()) == PLACEHOLDER_END) {
            out.append(text, copied, at - copied);
            out += masked.placeholders[number].label;
            copied = digits_end + PLACEHOLDER_END.size();
            at = text.find(masked.token, copied);
        } else {
            at = text.find(masked.token, at + 1);
        }
    }
    if (copied == 0) {
        return text;
    }
    out.append(text, copied);
    return out;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    bool pending_space = false;
    while (at < text.size()) {
        if (const std::size_t space = white_space_length_at(text, at)) {
            pending_space = !out.empty();
            at += space;
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        out += text[at];
        ++at;
    }
    return out;
}

class AnchorMaker {
public:
    std::string take(const std::string& text) {
        std::string base = text.empty() ? std::string(EMPTY_HEADING_ANCHOR) : text;
        if (m_taken.insert(base).second) {
            return base;
        }
        // Anchors are only ever added, so the suffixes this base tried before
        // are still taken: go on from the last one.
        std::size_t& suffix = m_last_suffix[base];
        for (;;) {
            ++suffix;
            std::string candidate = base + "-" + std::to_string(suffix);
            if (m_taken.insert(candidate).second) {
                return candidate;
            }
        }
    }

private:
    std::unordered_set<std::string> m_taken;
    std::unordered_map<std::string, std::size_t> m_last_suffix;
};

}  // namespace

ordered_json to_json(const NoteHeading& heading) {
    return {{"ordinal", heading.ordinal},
            {"text", heading.text},
            {"level", heading.level},
            {"anchor", heading.anchor}};
}

std::vector<NoteHeading> extract_note_headings(std::string_view note_text) {
    const std::string_view body = split_frontmatter(note_text).body;
    MaskedBody masked;
    std::string_view source = body;
    if (body.find("[[") != std::string_view::npos) {
        masked = mask_wiki_links(body, CodeSpanFinder(body).run());
        source = masked.text;
    }
    std::vector<NoteHeading> headings;
    AnchorMaker anchors;
    for (RawHeading& raw : HeadingCollector(source).run()) {
        std::string text = collapse_white_space(restore_labels(std::move(raw.text), masked));
        std::string anchor = anchors.take(text);
        const auto ordinal = static_cast<std::uint32_t>(headings.size());
        headings.push_back({std::move(text), std::move(anchor), ordinal, raw.level});
    }
    return headings;
}

}  // namespace vellaris::markdown
