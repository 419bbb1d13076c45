// In this file: the range set behind "inside code or a link"; the wiki-link,
// image and tag extractors over the fixed patterns; the scan for inline
// Markdown links (a sixteen-byte skip, the closing parentheses of a line
// solved at once, the bracket stack run only over lines holding "]("); and
// last the public operations, which keep the order the rules give.

#include "markdown/notes/extraction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "lib/text.hpp"
#include "markdown/notes/patterns.hpp"

namespace vellaris::markdown {
namespace {

constexpr std::array<std::string_view, 16> KEPT_EXTENSIONS = {
    "png",
    "jpg",
    "jpeg",
    "gif",
    "webp",
    "webm",
    "svg",
    "mp4",
    "mov",
    "pdf",
    "txt",
    "docx",
    "xlsx",
    "html",
    "json",
    "csv",
};

/// The union of some ranges, for "does this offset lie in any of them".
class RangeSet {
public:
    explicit RangeSet(std::vector<ByteRange> ranges) {
        std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) {
            return a.start < b.start;
        });
        for (const ByteRange& range : ranges) {
            if (range.start >= range.end) {
                continue;
            }
            if (!m_ranges.empty() && range.start <= m_ranges.back().end) {
                m_ranges.back().end = std::max(m_ranges.back().end, range.end);
            } else {
                m_ranges.push_back(range);
            }
        }
    }

    bool contains(std::size_t offset) const {
        const auto after = std::upper_bound(
            m_ranges.begin(), m_ranges.end(), offset, [](std::size_t value, const ByteRange& r) {
                return value < r.start;
            });
        return after != m_ranges.begin() && offset < std::prev(after)->end;
    }

private:
    std::vector<ByteRange> m_ranges;
};

std::vector<ByteRange> concat(std::vector<ByteRange> a, const std::vector<ByteRange>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// Calls `on_match` for each non-overlapping match, left to right.
template <class F>
void for_each_match(const Regex& regex, std::string_view text, F on_match) {
    std::size_t offset = 0;
    while (offset <= text.size()) {
        const auto match = regex.find(text, offset);
        if (!match) {
            return;
        }
        on_match(*match);
        // None of the fixed patterns matches empty text; step on regardless.
        offset = match->end > match->start ? match->end : match->end + 1;
    }
}

bool has_kept_extension(std::string_view target, const std::vector<std::string>& custom) {
    return std::any_of(KEPT_EXTENSIONS.begin(),
                       KEPT_EXTENSIONS.end(),
                       [&](std::string_view extension) { return target.ends_with(extension); }) ||
           std::any_of(custom.begin(), custom.end(), [&](const std::string& extension) {
               return target.ends_with(extension);
           });
}

// The note a wiki link's inner text names, or nothing for a link without one.
std::optional<std::string> wikilink_target(std::string_view inner,
                                           const std::vector<std::string>& custom_extensions) {
    std::string target(inner);
    if (const auto alias = link_cleanup_regex().find(target)) {
        target.erase(alias->start, alias->end - alias->start);
    }
    if (const std::size_t hash = target.find('#'); hash != std::string::npos) {
        target = std::string(trim_white_space(std::string_view(target).substr(0, hash)));
    }
    if (target.ends_with(".md")) {
        target.resize(target.size() - 3);
    } else {
        target = std::string(trim_white_space(target));
    }
    if (target.empty()) {
        return std::nullopt;
    }
    if (target.find('.') != std::string::npos && has_kept_extension(target, custom_extensions)) {
        return target;
    }
    return target + ".md";
}

std::vector<std::string> wikilinks_outside(std::string_view text,
                                           const RangeSet& excluded,
                                           const std::vector<std::string>& custom_extensions) {
    std::vector<std::string> links;
    for_each_match(link_regex(), text, [&](const RegexMatch& match) {
        if (excluded.contains(match.start)) {
            return;
        }
        if (auto target = wikilink_target(match.group(text, 1), custom_extensions)) {
            links.push_back(std::move(*target));
        }
    });
    return links;
}

std::vector<std::string> image_links_outside(std::string_view text, const RangeSet& code) {
    std::vector<std::string> links;
    for_each_match(markdown_image_regex(), text, [&](const RegexMatch& match) {
        if (!code.contains(match.start)) {
            links.emplace_back(match.group(text, 1));
        }
    });
    return links;
}

// The start of the character that ends just before `end` (at most four bytes back).
std::size_t previous_character(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

std::vector<std::string> tags_outside(std::string_view text, const RangeSet& excluded) {
    // Every tag match starts at the character before a "#" (or at a "#" that
    // opens the text), so the regex runs only there, in text order: the same
    // matches as searching the whole text, without trying every offset.
    std::vector<std::string> tags;
    std::size_t resume = 0;  // where the next search would begin
    std::size_t hash = text.find('#');
    while (hash != std::string_view::npos) {
        const std::size_t start = hash == 0 ? 0 : previous_character(text, hash);
        std::optional<RegexMatch> match;
        if (start >= resume) {
            match = tag_regex().match_at(text, start);
        }
        if (match) {
            if (!excluded.contains(match->start)) {
                tags.emplace_back(match->group(text, 1));
            }
            resume = match->end;
        }
        hash = text.find('#', std::max(hash + 1, resume));
    }
    return tags;
}

// Sixteen bytes compared at once (SSE2 or NEON where there is one).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Whether any of the sixteen bytes at `at` is one the link scan acts on.
bool has_link_byte(const char* at) {
    Bytes16 chunk;
    std::memcpy(&chunk, at, sizeof chunk);
    const Bytes16 hits = (chunk == '\n') | (chunk == '\\') | (chunk == '[') | (chunk == ']');
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The offset of the next byte the link scan acts on ("\n", "\\", "[", "]"),
// or the text's size. Plain stretches are skipped sixteen bytes at a time.
std::size_t next_link_byte(std::string_view text, std::size_t offset) {
    while (offset + 16 <= text.size() && !has_link_byte(text.data() + offset)) {
        offset += 16;
    }
    while (offset < text.size()) {
        const char byte = text[offset];
        if (byte == '\n' || byte == '\\' || byte == '[' || byte == ']') {
            return offset;
        }
        ++offset;
    }
    return offset;
}

// Steps past a backslash escape; answers the offset after the escaped byte.
constexpr std::size_t after_escape(std::size_t backslash) {
    return backslash + 2;
}

// For an unescaped "(", the ")" that closes it before the next unescaped line
// feed. Searching forward from every "(" costs the square of a long line full
// of "](", so each stretch up to a line feed is solved once, right to left,
// with a stack of the ")" not yet closed. Escapes pair the same way from any
// token start, so a stretch may begin at any "(".
class ClosingParentheses {
public:
    std::optional<std::size_t> find(std::string_view text, std::size_t open) {
        if (!m_valid || open < m_begin || open >= m_end) {
            solve(text, open);
        }
        const auto it = std::lower_bound(m_opens.begin(), m_opens.end(), open);
        const std::size_t close = m_closes[static_cast<std::size_t>(it - m_opens.begin())];
        return close == NONE ? std::nullopt : std::optional(close);
    }

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    void solve(std::string_view text, std::size_t begin) {
        std::vector<std::size_t> parentheses;
        std::size_t offset = begin;
        while (offset < text.size()) {
            const char byte = text[offset];
            if (byte == '\\') {
                offset = after_escape(offset);
                continue;
            }
            if (byte == '\n') {
                break;
            }
            if (byte == '(' || byte == ')') {
                parentheses.push_back(offset);
            }
            ++offset;
        }
        m_begin = begin;
        m_end = std::min(offset, text.size());
        m_opens.clear();
        m_closes.clear();
        std::vector<std::size_t> unclosed;
        for (auto it = parentheses.rbegin(); it != parentheses.rend(); ++it) {
            if (text[*it] == ')') {
                unclosed.push_back(*it);
                continue;
            }
            m_opens.push_back(*it);
            if (unclosed.empty()) {
                m_closes.push_back(NONE);
            } else {
                m_closes.push_back(unclosed.back());
                unclosed.pop_back();
            }
        }
        std::reverse(m_opens.begin(), m_opens.end());
        std::reverse(m_closes.begin(), m_closes.end());
        m_valid = true;
    }

    bool m_valid = false;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::vector<std::size_t> m_opens;   // offsets of "(" in the stretch, ascending
    std::vector<std::size_t> m_closes;  // the ")" closing each, or NONE
};

// The bracket scan for inline links: "[" pushes, "]" pops, "](" with an
// open "[" looks for the ")" that closes it on the same line.
class LinkScan {
public:
    LinkScan(std::string_view text, std::vector<ByteRange>& ranges)
        : m_text(text), m_ranges(ranges) {}

    /// Scans from `offset` (a token start with an empty stack) until a line
    /// feed after `past` empties the stack; answers the offset after that
    /// line feed, or the text's size when the scan ends first.
    std::size_t run(std::size_t offset, std::size_t past) {
        const std::string_view text = m_text;
        m_opens.clear();
        while (offset < text.size()) {
            offset = next_link_byte(text, offset);
            if (offset >= text.size()) {
                break;
            }
            const char byte = text[offset];
            if (byte == '\n') {
                m_opens.clear();
                ++offset;
                if (offset > past) {
                    return offset;
                }
            } else if (byte == '\\') {
                offset = after_escape(offset);
            } else if (byte == '[') {
                m_opens.push_back(offset++);
            } else if (byte != ']') {
                ++offset;
            } else if (offset + 1 >= text.size() || text[offset + 1] != '(') {
                if (!m_opens.empty()) {
                    m_opens.pop_back();
                }
                ++offset;
            } else if (m_opens.empty()) {
                offset += 2;
            } else {
                const std::size_t open = m_opens.back();
                m_opens.pop_back();
                const std::size_t parenthesis = offset + 1;
                if (parenthesis + 1 >= text.size()) {
                    break;
                }
                const auto close = m_closing.find(text, parenthesis);
                if (!close) {
                    offset = parenthesis + 1;
                    continue;
                }
                const std::size_t start = open > 0 && text[open - 1] == '!' ? open - 1 : open;
                m_ranges.push_back({start, *close + 1});
                offset = *close + 1;
            }
        }
        return text.size();
    }

private:
    std::string_view m_text;
    std::vector<ByteRange>& m_ranges;
    std::vector<std::size_t> m_opens;
    ClosingParentheses m_closing;
};

std::vector<std::string> merge_links(std::vector<std::string> links,
                                     const std::vector<std::string>& more) {
    if (more.empty()) {
        return links;
    }
    // A plain search is cheaper for the few links a note usually has.
    constexpr std::size_t SMALL = 4096;
    if (links.size() * more.size() < SMALL) {
        for (const std::string& link : more) {
            if (std::find(links.begin(), links.end(), link) == links.end()) {
                links.push_back(link);
            }
        }
        return links;
    }
    std::unordered_set<std::string> seen(links.begin(), links.end());
    for (const std::string& link : more) {
        if (seen.insert(link).second) {
            links.push_back(link);
        }
    }
    return links;
}

}  // namespace

FrontmatterSplit split_frontmatter(std::string_view text) {
    const auto match = frontmatter_regex().find(text);
    if (!match) {
        return {std::nullopt, text};
    }
    // The lines of a CR LF block keep no "\r": every reader sees the same YAML.
    return {to_lf_line_ends(match->group(text, 1)), text.substr(match->end)};
}

std::vector<ByteRange> code_block_ranges(std::string_view text) {
    std::vector<ByteRange> ranges;
    for_each_match(code_block_regex(), text, [&](const RegexMatch& match) {
        ranges.push_back({match.start, match.end});
    });
    return ranges;
}

std::vector<ByteRange> markdown_link_ranges(std::string_view text) {
    std::vector<ByteRange> ranges;
    LinkScan scan(text, ranges);
    // Only a "]" directly before "(" records a range, and an unescaped line
    // feed empties the stack; so the scan runs only over the lines holding
    // "](", each from a line feed that no backslash precedes.
    std::size_t resume = 0;
    while (resume < text.size()) {
        const std::size_t pair = text.find("](", resume);
        if (pair == std::string_view::npos) {
            break;
        }
        std::size_t start = resume;
        for (std::size_t feed = text.rfind('\n', pair);
             feed != std::string_view::npos && feed >= resume;
             feed = feed == 0 ? std::string_view::npos : text.rfind('\n', feed - 1)) {
            if (feed == 0 || text[feed - 1] != '\\') {
                start = feed + 1;
                break;
            }
        }
        resume = scan.run(start, pair);
    }
    return ranges;
}

std::vector<std::string> extract_wikilinks(std::string_view text,
                                           const std::vector<std::string>& custom_extensions) {
    const RangeSet excluded(concat(code_block_ranges(text), markdown_link_ranges(text)));
    return wikilinks_outside(text, excluded, custom_extensions);
}

std::vector<std::string> extract_image_links(std::string_view text) {
    return image_links_outside(text, RangeSet(code_block_ranges(text)));
}

std::vector<std::string> extract_inline_tags(std::string_view text) {
    const RangeSet excluded(concat(code_block_ranges(text), markdown_link_ranges(text)));
    return tags_outside(text, excluded);
}

TaskLists extract_tasks(std::string_view text) {
    TaskLists tasks;
    bool in_fence = false;
    // The next task marker at or after the current line; searched in the
    // whole text so lines without a marker cost no search. A marker never
    // spans a line feed or a carriage return, so this equals a per-line search.
    std::optional<RegexMatch> marker;
    bool markers_left = true;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        const std::size_t feed = text.find('\n', line_start);
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        std::size_t content_end = line_end;
        if (content_end > line_start && text[content_end - 1] == '\r') {
            --content_end;
        }
        const std::string_view content = text.substr(line_start, content_end - line_start);
        const std::size_t this_line = line_start;
        line_start = line_end + 1;

        const std::string_view trimmed = trim_white_space(content);
        if (trimmed.starts_with("```")) {
            in_fence = !in_fence;
            continue;
        }
        if (in_fence || (!trimmed.empty() && trimmed.front() == '`' && trimmed.back() == '`')) {
            continue;
        }
        if (!markers_left) {
            continue;
        }
        if (!marker || marker->start < this_line) {
            marker = task_regex().find(text, this_line);
            if (!marker) {
                markers_left = false;
                continue;
            }
        }
        if (marker->start >= content_end) {
            continue;
        }
        auto& list = text[marker->start + 3] == 'x' ? tasks.complete : tasks.incomplete;
        list.emplace_back(content);
    }
    return tasks;
}

std::vector<std::string> collect_note_links(std::string_view body,
                                            std::optional<std::string_view> frontmatter,
                                            const std::vector<std::string>& custom_extensions) {
    std::vector<std::string> links = extract_wikilinks(body, custom_extensions);
    if (frontmatter) {
        links = merge_links(std::move(links), extract_wikilinks(*frontmatter, custom_extensions));
    }
    return merge_links(std::move(links), extract_image_links(body));
}

LinksAndTags collect_links_and_tags(std::string_view body,
                                    std::optional<std::string_view> frontmatter,
                                    const std::vector<std::string>& custom_extensions) {
    // The body's protected ranges serve its links, images and tags alike.
    const std::vector<ByteRange> code = code_block_ranges(body);
    const RangeSet code_set(code);
    const RangeSet excluded(concat(code, markdown_link_ranges(body)));

    LinksAndTags out;
    out.links = wikilinks_outside(body, excluded, custom_extensions);
    if (frontmatter) {
        out.links =
            merge_links(std::move(out.links), extract_wikilinks(*frontmatter, custom_extensions));
    }
    out.links = merge_links(std::move(out.links), image_links_outside(body, code_set));
    out.tags = tags_outside(body, excluded);
    return out;
}

NoteExtract extract_note(std::string_view text, const std::vector<std::string>& custom_extensions) {
    const FrontmatterSplit split = split_frontmatter(text);
    const std::string_view body = split.body;
    std::optional<std::string_view> frontmatter;
    if (split.frontmatter) {
        frontmatter = *split.frontmatter;
    }
    LinksAndTags found = collect_links_and_tags(body, frontmatter, custom_extensions);

    NoteExtract note;
    note.frontmatter = split.frontmatter;
    note.links = std::move(found.links);
    note.tasks = extract_tasks(body);
    note.tags = std::move(found.tags);
    note.stats = compute_content_stats(body);
    note.body = std::string(body);
    return note;
}

ordered_json to_json(const TaskLists& tasks) {
    return {{"complete", tasks.complete}, {"incomplete", tasks.incomplete}};
}

}  // namespace vellaris::markdown
