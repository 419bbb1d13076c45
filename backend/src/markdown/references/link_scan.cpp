/*
 * Finds where a note's body begins, marks the code in it, and compares and rewrites wiki links,
 * all on raw bytes. Comparison goes through normalize_link_target, which brings both sides to the
 * same form before wikilink_target_matches weighs path and heading. rewrite_wikilinks ties the
 * rest together: it scans the whole text, while the ranges from code_span_ranges and
 * markdown_link_ranges count from the body start, so a link's position is shifted by
 * frontmatter_body_offset before it is tested against them. Links in the frontmatter are not held
 * back by those ranges.
 */
#include "markdown/references/link_scan.hpp"

#include <algorithm>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "lib/url_text.hpp"

namespace vellaris::markdown {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

std::size_t run_length(std::string_view text, std::size_t offset, char c) {
    std::size_t end = offset;
    while (end < text.size() && text[end] == c) {
        ++end;
    }
    return end - offset;
}

std::size_t line_end(std::string_view text, std::size_t offset) {
    const std::size_t end = text.find('\n', offset);
    return end == std::string_view::npos ? text.size() : end;
}

// The end of a fenced block opened by `length` fence characters: just after
// the closing line, or the end of the text when nothing closes it.
std::size_t
fenced_block_end(std::string_view body, std::size_t from, char fence, std::size_t length) {
    // `from` must be the start of a line, because each round tests one whole line as a possible
    // closing fence.
    std::size_t line = from;
    while (line < body.size()) {
        const std::size_t end = line_end(body, line);
        std::size_t i = line;
        while (i < end && is_space_or_tab(body[i])) {
            ++i;
        }
        // The body is cut at the line's end but not at its start, so `i` stays a valid offset into
        // it.
        const std::size_t run = run_length(body.substr(0, end), i, fence);
        // A closing fence may be longer than the opening one but not shorter: three backticks
        // inside a block opened with four are content.
        if (run >= length) {
            std::size_t rest = i + run;
            while (rest < end && is_space_or_tab(body[rest])) {
                ++rest;
            }
            // Only spaces and tabs may follow the closing run; with other text after it the line
            // is content and the search goes on.
            if (rest == end) {
                return end == body.size() ? end : end + 1;
            }
        }
        line = end + 1;
    }
    return body.size();
}

// Decoding can produce bytes that are not UTF-8, for instance from a lone "%FF". The heading is
// then kept as written, so the result stays usable as text.
std::string percent_decode_heading(std::string_view heading) {
    if (heading.find('%') == std::string_view::npos) {
        return std::string(heading);
    }
    std::string out = percent_decode(heading);
    return is_valid_utf8(out) ? out : std::string(heading);
}

// Each end is stripped on its own and repeatedly, so "[[Old]]" gives "Old" and a bare "Folder"
// comes back unchanged.
std::string_view strip_link_brackets(std::string_view link) {
    while (link.starts_with("[[")) {
        link.remove_prefix(2);
    }
    while (link.ends_with("]]")) {
        link.remove_suffix(2);
    }
    return link;
}

// Only A to Z are folded; bytes of other characters must be identical. Equal text therefore has
// equal byte length, which lets rewrite_wikilinks cut a matched prefix off by the old target's
// size.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

std::size_t frontmatter_body_offset(std::string_view text) {
    std::size_t start = 0;
    while (text.substr(start).starts_with(BYTE_ORDER_MARK)) {
        start += BYTE_ORDER_MARK.size();
    }
    if (!text.substr(start).starts_with("---")) {
        return 0;
    }
    // An opening line with no newline, or with nothing after it, cannot have a closing line, so
    // the whole text counts as body.
    const std::size_t first_end = text.find('\n', start);
    if (first_end == std::string_view::npos || first_end + 1 >= text.size()) {
        return 0;
    }
    std::size_t line = first_end + 1;
    while (line < text.size()) {
        // The closing "---" must start its line and be followed at once by a line break or the end
        // of the text; "---x" is passed over. In "---\na: 1\n---\nText" the closing line starts at
        // 9, `after` is 12, and the body starts at 13.
        if (text.substr(line).starts_with("---")) {
            const std::size_t after = line + 3;
            if (after == text.size()) {
                return after;
            }
            if (text[after] == '\n') {
                return after + 1;
            }
            if (text[after] == '\r') {
                return after + 1 < text.size() && text[after + 1] == '\n' ? after + 2 : after + 1;
            }
        }
        const std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) {
            break;
        }
        line = end + 1;
    }
    // Without a closing line nothing is frontmatter, and byte-order marks skipped above belong to
    // the body again.
    return 0;
}

std::vector<ByteRange> code_span_ranges(std::string_view body) {
    std::vector<ByteRange> ranges;
    std::size_t pos = 0;
    // True while `pos` is at the first byte of a line, the only place where a fence can open. Any
    // other byte clears it, so a run of backticks later in the line is treated as an inline span.
    bool line_start = true;
    while (pos < body.size()) {
        if (line_start) {
            std::size_t i = pos;
            while (i < body.size() && is_space_or_tab(body[i])) {
                ++i;
            }
            if (i < body.size() && (body[i] == '`' || body[i] == '~')) {
                const char fence = body[i];
                const std::size_t length = run_length(body, i, fence);
                if (length >= 3) {
                    const std::size_t opening_end = line_end(body, i + length);
                    const std::size_t end =
                        opening_end == body.size()
                            ? body.size()
                            : fenced_block_end(body, opening_end + 1, fence, length);
                    // The range starts at `pos`, before the indentation, and takes in both fence
                    // lines. Since `end` is again a line start or the end of the body, line_start
                    // can stay true, and another fence may open directly below.
                    ranges.push_back({pos, end});
                    pos = end;
                    continue;
                }
            }
        }
        const char c = body[pos];
        if (c == '\n') {
            line_start = true;
            ++pos;
            continue;
        }
        line_start = false;
        if (c != '`') {
            ++pos;
            continue;
        }
        const std::size_t length = run_length(body, pos, '`');
        // An inline span must close on its own line, so the search stops there.
        const std::size_t end_of_line = line_end(body, pos);
        std::size_t search = pos + length;
        std::size_t close = std::string_view::npos;
        while (search < end_of_line) {
            const std::size_t next = body.find('`', search);
            if (next == std::string_view::npos || next >= end_of_line) {
                break;
            }
            const std::size_t run = run_length(body, next, '`');
            // Only a run of exactly the opening length closes the span. In "``a`b``" the single
            // backtick at 3 is skipped, the pair at 5 closes it, and the range is 0 to 7.
            if (run == length) {
                close = next;
                break;
            }
            search = next + run;
        }
        if (close == std::string_view::npos) {
            // An unclosed run is skipped whole; going on one byte later would let its tail open a
            // shorter span.
            pos += length;
        } else {
            ranges.push_back({pos, close + length});
            pos = close + length;
        }
    }
    return ranges;
}

bool in_sorted_ranges(const std::vector<ByteRange>& ranges, std::size_t position) {
    // Finds the first range that starts after `position`. With sorted, separate ranges only the
    // one before it can contain the position, and the check against begin() covers an empty list
    // and positions ahead of every range.
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), position, [](std::size_t value, const ByteRange& range) {
            return value < range.start;
        });
    return after != ranges.begin() && position < std::prev(after)->end;
}

// "Notes/Plan.md#A%20b" becomes the path "notes/plan" and the heading "A b". The suffix is removed
// before lower-casing, so only a lower-case ".md" goes, and the heading keeps its case.
NormalizedTarget normalize_link_target(std::string_view target) {
    target = trim_white_space(target);
    const std::size_t hash = target.find('#');
    std::string_view path = target.substr(0, hash);
    const std::string_view heading =
        hash == std::string_view::npos ? std::string_view() : target.substr(hash + 1);
    while (path.ends_with(".md")) {
        path.remove_suffix(3);
    }
    return {text::to_lowercase(path), percent_decode_heading(heading)};
}

// The test is one-sided: a wanted target without a heading accepts a link to any heading of the
// note, while a wanted heading must be equal, case included.
bool wikilink_target_matches(std::string_view link_target, const NormalizedTarget& wanted) {
    const NormalizedTarget link = normalize_link_target(link_target);
    return link.path_key == wanted.path_key &&
           (wanted.heading.empty() || link.heading == wanted.heading);
}

bool wikilink_target_matches(std::string_view link_target, std::string_view wanted_target) {
    return wikilink_target_matches(link_target, normalize_link_target(wanted_target));
}

std::string
rewrite_wikilinks(std::string_view content, std::string_view old_link, std::string_view new_link) {
    const std::string_view old_target = strip_link_brackets(old_link);
    const std::string_view new_target = strip_link_brackets(new_link);
    // The closing brackets of `old_link` select the mode: with them one note or heading is
    // renamed, without them it is a folder prefix.
    const bool whole_link = old_link.size() >= 2 && old_link.ends_with("]]");
    const NormalizedTarget wanted = normalize_link_target(old_target);
    const bool old_has_heading = old_target.find('#') != std::string_view::npos;

    const std::size_t body_start = frontmatter_body_offset(content);
    const std::string_view body = content.substr(body_start);
    std::vector<ByteRange> protected_ranges;
    std::vector<ByteRange> link_ranges;
    bool ranges_ready = false;
    // The ranges are built on the first matching link in the body and then reused, so a text with
    // no such match never pays for the two scans.
    const auto is_protected = [&](std::size_t start) {
        if (start < body_start) {
            return false;
        }
        if (!ranges_ready) {
            protected_ranges = code_span_ranges(body);
            link_ranges = markdown_link_ranges(body);
            ranges_ready = true;
        }
        const std::size_t relative = start - body_start;
        const auto inside = [&](const ByteRange& r) {
            return r.start <= relative && relative < r.end;
        };
        return std::any_of(protected_ranges.begin(), protected_ranges.end(), inside) ||
               std::any_of(link_ranges.begin(), link_ranges.end(), inside);
    };

    std::string out;
    std::size_t copied = 0;
    std::size_t pos = content.find("[[");
    while (pos != std::string_view::npos) {
        // A link: "[[", one or more characters other than brackets and line
        // feeds, "]]".
        std::size_t inner_end = pos + 2;
        while (inner_end < content.size() && content[inner_end] != '[' &&
               content[inner_end] != ']' && content[inner_end] != '\n') {
            ++inner_end;
        }
        if (inner_end == pos + 2 || !content.substr(inner_end).starts_with("]]")) {
            // Moves on by one byte, not two, so that in "[[[A]]" the link starting at the second
            // bracket is still found.
            pos = content.find("[[", pos + 1);
            continue;
        }
        const std::size_t match_end = inner_end + 2;
        const std::string_view inner = content.substr(pos + 2, inner_end - pos - 2);
        const std::size_t bar = inner.find('|');
        const std::string_view target = inner.substr(0, bar);
        // The alias keeps its leading bar and can be appended as it stands.
        const std::string_view alias = bar == std::string_view::npos ? "" : inner.substr(bar);

        std::string replacement;
        bool rewrite = false;
        if (whole_link) {
            if (wikilink_target_matches(target, wanted) && !is_protected(pos)) {
                rewrite = true;
                replacement = new_target;
                // When the old link named only the note, the link's own heading is carried over as
                // written: renaming "[[Old]]" to "[[New]]" turns "[[Old#H|x]]" into "[[New#H|x]]".
                // When the old link had a heading, the new target replaces path and heading
                // together.
                if (!old_has_heading) {
                    const std::size_t hash = target.find('#');
                    if (hash != std::string_view::npos) {
                        replacement += target.substr(hash);
                    }
                }
            }
        } else {
            const std::size_t n = old_target.size();
            // The prefix must end at a separator, either its own last byte or the next byte of the
            // link. "Folder" matches "folder/a" but not "Folders/a". What follows the prefix,
            // including a separator not part of it, is kept after the new target.
            if (target.size() >= n && equal_ignoring_ascii_case(target.substr(0, n), old_target) &&
                ((n > 0 && is_separator(old_target.back())) ||
                 (target.size() > n && is_separator(target[n]))) &&
                !is_protected(pos)) {
                rewrite = true;
                replacement = new_target;
                replacement += target.substr(n);
            }
        }
        if (rewrite) {
            if (out.empty()) {
                out.reserve(content.size() + 64);
            }
            out.append(content.substr(copied, pos - copied));
            out += "[[";
            out += replacement;
            out += alias;
            out += "]]";
            copied = match_end;
        }
        pos = content.find("[[", match_end);
    }
    // A rewritten link moves `copied` past at least its brackets, so 0 means that nothing changed.
    if (copied == 0) {
        return std::string(content);
    }
    out.append(content.substr(copied));
    return out;
}

}  // namespace vellaris::markdown
