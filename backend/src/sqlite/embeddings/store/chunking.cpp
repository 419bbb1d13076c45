// Cutting a note into the pieces that are embedded one by one. A note is
// split into units (its properties, the text before the first heading, one
// section per heading); each unit is cut into overlapping windows of tokens,
// or of characters where no usable tokens come out.

#include "sqlite/embeddings/store/chunking.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lib/diagnostics.hpp"
#include "lib/regex.hpp"
#include "lib/text.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

// Unicode White_Space exactly: PCRE2's \s with UCP also takes U+180E.
#define VELLARIS_WHITE_SPACE                                                                       \
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"   \
    "\\x{205F}\\x{3000}]"

// Multi-line: "^" and "$" work per line, "." stops only at "\n", and the
// white space after the marks may run over a line break.
const Regex& heading_pattern() {
    // A function-local static compiles the pattern once, on first use. Group 1 takes the marks,
    // group 2 the text; group 2 is lazy and the trailing white space sits outside it, so "## Plan
    // " gives "Plan". White space must follow the marks, so "#tag" and a line with seven marks are
    // no headings.
    static const Regex pattern("(?m)^(#{1,6})" VELLARIS_WHITE_SPACE "+(.+?)" VELLARIS_WHITE_SPACE
                               "*$",
                               "Failed to compile heading regex");
    return pattern;
}

const Regex& title_pattern() {
    // Exactly one "#" followed by white space, so "## Plan" is no title. The greedy group can hold
    // trailing white space, which extract_title trims.
    static const Regex pattern("(?m)^#" VELLARIS_WHITE_SPACE "+(.+)$",
                               "Failed to compile title regex");
    return pattern;
}

#undef VELLARIS_WHITE_SPACE

constexpr std::string_view FRONTMATTER_FENCE = "---";
// The line break is part of the fence, so a "---" in the middle of a line does not close the
// frontmatter. Nothing is asked of what follows it: "\n---x" closes too.
constexpr std::string_view CLOSING_FENCE = "\n---";
constexpr std::string_view TOKEN_FALLBACK_TEXT =
    "[embeddings] token chunking failed, falling back to character chunks: {}";

bool is_continuation_byte(char byte) {
    // In UTF-8 the bytes after the first of a character have the top bits 10. "é" is C3 A9: C3
    // masks to C0 and starts a character, A9 masks to 80 and continues it.
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

bool is_character_boundary(std::string_view text, std::size_t offset) {
    // The end of the text counts as a boundary, an offset beyond it does not. The size test must
    // come before the index, which would otherwise read past the view.
    return offset == text.size() || (offset < text.size() && !is_continuation_byte(text[offset]));
}

/// The byte offset `count` characters after `offset`, or the end of `text`.
std::size_t advance_characters(std::string_view text, std::size_t offset, std::size_t count) {
    // Each round steps over one lead byte and its continuation bytes. In "aé", two characters from
    // offset 0 go to 1 and then to 3. The result is a boundary as long as the given offset was
    // one.
    for (; count > 0 && offset < text.size(); --count) {
        ++offset;
        while (offset < text.size() && is_continuation_byte(text[offset])) {
            ++offset;
        }
    }
    return offset;
}

// Windows of 1200 characters that start 1000 apart, so neighbours share 200. A unit of 2500 ASCII
// characters gives the byte ranges 0-1200, 1000-2200 and 2000-2500.
std::vector<MarkdownChunk> chunk_by_characters(std::string_view unit,
                                               std::uint64_t base,
                                               const std::optional<std::string>& heading) {
    // A blank unit still gives one chunk, with empty text at `base`, which keeps the result from
    // being empty.
    if (trim_white_space(unit).empty()) {
        return {MarkdownChunk{std::string(), heading, base}};
    }
    std::vector<MarkdownChunk> chunks;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = advance_characters(unit, start, CHARACTERS_PER_WINDOW);
        chunks.push_back(
            MarkdownChunk{std::string(unit.substr(start, end - start)), heading, base + start});
        // Tested before the start moves on: a unit of exactly 1200 characters would otherwise get
        // a second chunk holding only its last 200, already covered by the first.
        if (end == unit.size()) {
            return chunks;
        }
        // Counted in characters from the old start, not in bytes back from `end`, so a multi-byte
        // character is not split.
        start = advance_characters(unit, start, CHARACTERS_PER_WINDOW - CHARACTER_OVERLAP);
    }
}

// The half-open byte range of one token within its unit.
struct Span {
    std::size_t start;
    std::size_t end;
};

/// The token windows of one unit, or the text that says why there are none.
Result<std::vector<MarkdownChunk>> token_windows(std::string_view unit,
                                                 std::uint64_t base,
                                                 const std::optional<std::string>& heading,
                                                 const ChunkTokenizer& tokenizer) {
    auto tokens = tokenizer.encode(unit);
    if (!tokens) {
        return fail(fmt::format("Tokenization failed: {}", tokens.error().message));
    }
    // No tokens at all is a failure, so the caller cuts by characters. Tokens that all have empty
    // ranges are handled differently below: they give the whole unit as one chunk.
    if (tokens->empty()) {
        return fail("Tokenization returned no offsets");
    }
    std::vector<Span> kept;
    kept.reserve(tokens->size());
    for (const Token& token : *tokens) {
        // Tokens with an empty or reversed range cover no text. Kept, they would use up places in
        // a window and could become its edge.
        if (token.start < token.end) {
            kept.push_back(Span{token.start, token.end});
        }
    }
    if (kept.empty()) {
        return std::vector<MarkdownChunk>{MarkdownChunk{std::string(unit), heading, base}};
    }
    std::vector<MarkdownChunk> chunks;
    const std::size_t count = kept.size();
    // `first` and `last` index `kept`, with `last` exclusive. 700 tokens give the windows 0-320,
    // 256-576 and 512-700.
    for (std::size_t first = 0;;) {
        const std::size_t last = std::min(first + TOKENS_PER_WINDOW, count);
        // The slice runs from the first token's start to the last one's end, so text between
        // tokens stays in, while text before the unit's first token or after its last is in no
        // window.
        const std::size_t start = kept[first].start;
        const std::size_t end = kept[last - 1].end;
        // A start past the end would make a negative slice: as unusable as one past the unit.
        if (end > unit.size() || start > end || !is_character_boundary(unit, start) ||
            !is_character_boundary(unit, end)) {
            // Gives up the windows already cut as well, so a unit's chunks come from one method
            // only, not from a mix.
            return fail("Tokenization offsets out of bounds");
        }
        chunks.push_back(
            MarkdownChunk{std::string(unit.substr(start, end - start)), heading, base + start});
        if (first + TOKENS_PER_WINDOW >= count) {
            return chunks;
        }
        // A window that gets here is full, so this moves on by 320 - 64 = 256 tokens. The overlap
        // has to stay smaller than the window or the loop would not advance.
        first = last - TOKEN_OVERLAP;
    }
}

std::optional<std::string> section_heading(std::string_view heading_line) {
    // The pattern runs again on the heading's own slice, so the group is read from the same text
    // that was searched.
    const auto again = heading_pattern().find(heading_line);
    if (!again || !again->has_group(2)) {
        return std::nullopt;
    }
    return std::string(trim_white_space(again->group(heading_line, 2)));
}

}  // namespace

std::size_t character_count(std::string_view text) {
    // Counts the bytes that start a character: "né" has three bytes and counts as 2.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char byte) { return !is_continuation_byte(byte); }));
}

std::string extract_title(std::string_view text, std::string_view file_name) {
    if (const auto match = title_pattern().find(text)) {
        return std::string(trim_white_space(match->group(text, 1)));
    }
    return is_valid_utf8(file_name) ? std::string(file_name) : std::string();
}

std::vector<MarkdownChunk> chunk_by_tokens(std::string_view unit,
                                           std::uint64_t base,
                                           const std::optional<std::string>& heading,
                                           const ChunkTokenizer* tokenizer) {
    if (tokenizer == nullptr) {
        return chunk_by_characters(unit, base, heading);
    }
    auto windows = token_windows(unit, base, heading, *tokenizer);
    if (windows) {
        return std::move(*windows);
    }
    // The failure goes no further than this diagnostic. The same unit is cut again by characters
    // with the same base and heading, so callers get chunks either way.
    write_diagnostic(DiagnosticStream::Err,
                     fmt::format(fmt::runtime(TOKEN_FALLBACK_TEXT), windows.error().message));
    return chunk_by_characters(unit, base, heading);
}

// The `base` of a body unit is counted from the start of the body, not of the note, and the
// properties unit has base 0 too. Positions can therefore repeat between the properties and the
// body, and do not index the note when frontmatter was removed.
std::vector<MarkdownUnit> markdown_units(std::string_view text) {
    // The frontmatter ends at the first "\n---" after the opening fence;
    // what follows the closing fence on its line belongs to the body.
    std::string_view frontmatter;
    std::string_view body = text;
    if (text.starts_with(FRONTMATTER_FENCE)) {
        const std::string_view rest = text.substr(FRONTMATTER_FENCE.size());
        // Without a closing fence the opening one is ordinary text and the whole note stays the
        // body.
        if (const auto close = rest.find(CLOSING_FENCE); close != std::string_view::npos) {
            frontmatter = rest.substr(0, close);
            // `close` counts from after the opening fence, so both fence lengths are added. In
            // "---\na: 1\n---\nHi" it is 5, and 5 + 3 + 4 = 12 is the line break before "Hi",
            // which the loop below removes.
            body = text.substr(close + FRONTMATTER_FENCE.size() + CLOSING_FENCE.size());
            while (body.starts_with('\n')) {
                body.remove_prefix(1);
            }
        }
    }

    std::vector<MarkdownUnit> units;
    if (const std::string_view properties = trim_white_space(frontmatter); !properties.empty()) {
        // This text is composed, with a heading line in front, so offsets in it do not point into
        // the note.
        units.push_back(MarkdownUnit{fmt::format("{}:\n{}", PROPERTIES_HEADING, properties),
                                     0,
                                     std::string(PROPERTIES_HEADING)});
    }
    if (trim_white_space(body).empty()) {
        // The empty unit marks a blank body, and is added even after a properties unit. It also
        // means the list is not empty for an empty note.
        units.push_back(MarkdownUnit{});
        return units;
    }

    // No notion of code blocks: a heading line inside a fence counts.
    std::vector<RegexMatch> headings;
    for (std::size_t from = 0; from < body.size();) {
        const auto match = heading_pattern().find(body, from);
        if (!match) {
            break;
        }
        headings.push_back(*match);
        // Going on from the match's end finds the next heading; the `start + 1` keeps the loop
        // moving even if a match were empty.
        from = std::max(match->end, match->start + 1);
    }
    if (headings.empty()) {
        units.push_back(MarkdownUnit{std::string(body), 0, std::nullopt});
        return units;
    }
    const std::string_view preamble = body.substr(0, headings.front().start);
    // Only a preamble with some text becomes a unit; blank lines before the first heading are
    // dropped.
    if (!trim_white_space(preamble).empty()) {
        units.push_back(MarkdownUnit{std::string(preamble), 0, std::nullopt});
    }
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const std::size_t start = headings[i].start;
        // A section ends at the next heading of whatever level, so sections do not nest: "#
        // A\nx\n## B\ny" gives one at 0 and one at 6. The heading line stays in the section's
        // text.
        const std::size_t end = i + 1 < headings.size() ? headings[i + 1].start : body.size();
        units.push_back(
            MarkdownUnit{std::string(body.substr(start, end - start)),
                         start,
                         section_heading(body.substr(start, headings[i].end - headings[i].start))});
    }
    return units;
}

std::vector<MarkdownChunk> chunk_markdown(std::string_view text, const ChunkTokenizer* tokenizer) {
    std::vector<MarkdownChunk> chunks;
    for (const MarkdownUnit& unit : markdown_units(text)) {
        // The blank-body mark becomes one empty chunk without asking the tokenizer, which would
        // otherwise report a failure if it found no tokens.
        if (unit.text.empty()) {
            chunks.push_back(MarkdownChunk{});
            continue;
        }
        std::vector<MarkdownChunk> cut =
            chunk_by_tokens(unit.text, unit.base, unit.heading, tokenizer);
        chunks.insert(
            chunks.end(), std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
    }
    if (chunks.empty()) {
        chunks.push_back(MarkdownChunk{});
    }
    return chunks;
}

}  // namespace vellaris::sqlite::embeddings
