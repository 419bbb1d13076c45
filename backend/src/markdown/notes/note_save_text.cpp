/*
 * Cleans note text of needless escapes and keeps a note's links to its own headings valid when one
 * heading is renamed. Unescaping walks the text line by line and carries two flags, for fenced
 * code and for math, so that only ordinary lines change. For a rename, the headings of the old and
 * new text are compared, which yields a pair of anchors, old first. That pair is then spelled as
 * two wiki links, and the text is rewritten from one to the other.
 */
#include "markdown/notes/note_save_text.hpp"

#include <algorithm>
#include <vector>

#include "lib/text.hpp"
#include "markdown/notes/headings.hpp"
#include "markdown/notes/patterns.hpp"
#include "markdown/references/link_scan.hpp"

namespace vellaris::markdown {
namespace {

// White space of any length is skipped first, so an indented fence counts as well.
bool starts_fence(std::string_view content) {
    const std::size_t skip = [&] {
        std::size_t at = 0;
        while (at < content.size()) {
            const std::size_t space = white_space_length_at(content, at);
            if (space == 0) {
                break;
            }
            at += space;
        }
        return at;
    }();
    const std::string_view rest = content.substr(skip);
    return rest.starts_with("```") || rest.starts_with("~~~");
}

std::string unescape_line(std::string_view content) {
    // This comes before the pattern runs and takes off one backslash only, so a line ending in two
    // keeps one.
    if (content.ends_with('\\')) {
        content.remove_suffix(1);
    }
    std::string out;
    std::size_t at = 0;
    while (at <= content.size()) {
        const auto match = escape_regex().find(content, at);
        if (!match) {
            break;
        }
        out.append(content.substr(at, match->start - at));
        out.append(match->group(content, 1));
        // The search resumes behind the marker, so text already written is not matched again. Two
        // backslashes before "*" therefore leave one: the first is followed by a backslash, which
        // the pattern does not take, and the second goes with the marker.
        at = match->end;
    }
    if (at < content.size()) {
        out.append(content.substr(at));
    }
    return out;
}

}  // namespace

std::string unescape_markdown(std::string_view text) {
    std::string out;
    // Unescaping never makes a line longer, so this one allocation is enough.
    out.reserve(text.size());
    bool in_code = false;
    bool in_math = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_newline = end != std::string_view::npos;
        if (!has_newline) {
            end = text.size();
        }
        const std::string_view content = text.substr(start, end - start);
        // Protected lines are copied with their LF, while the tests and the unescaping see the
        // line without it. Otherwise a trailing backslash would be hidden behind the LF.
        const std::string_view line = text.substr(start, end - start + (has_newline ? 1 : 0));
        // Marker lines are copied as they stand and flip their flag, so a block that is never
        // closed protects the rest of the text.
        if (starts_fence(content)) {
            out.append(line);
            in_code = !in_code;
        } else if (trim_white_space(content) == "$$") {
            out.append(line);
            in_math = !in_math;
        } else if (in_code || in_math) {
            out.append(line);
        } else {
            out.append(unescape_line(content));
            if (has_newline) {
                out += '\n';
            }
        }
        // Without a final LF, end is the size of the text, so start moves past it and the loop
        // stops.
        start = end + 1;
    }
    return out;
}

// "%" has to be encoded along with the others, or a heading that literally holds "%23" would be
// spelled like one that holds "#"; it becomes "%2523" instead.
std::string encode_link_char(char32_t character) {
    switch (character) {
    case U'#':
        return "%23";
    case U'%':
        return "%25";
    case U'[':
        return "%5B";
    case U']':
        return "%5D";
    case U'|':
        return "%7C";
    default:
        break;
    }
    // The character is written as UTF-8, with six payload bits in each continuation byte. U+00E9
    // takes two bytes: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
    std::string out;
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0U | (character >> 6U));
        out += static_cast<char>(0x80U | (character & 0x3FU));
    } else if (character < 0x10000) {
        out += static_cast<char>(0xE0U | (character >> 12U));
        out += static_cast<char>(0x80U | ((character >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (character & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (character >> 18U));
        out += static_cast<char>(0x80U | ((character >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((character >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (character & 0x3FU));
    }
    return out;
}

// The suffix is removed repeatedly, so "plan.md.md" also ends as "plan". With id "plan.md" and
// anchor "C# notes" the result is "plan#C%23 notes".
std::string heading_link_target(std::string_view id, std::string_view anchor) {
    std::string note(id);
    std::replace(note.begin(), note.end(), '\\', '/');
    while (note.ends_with(".md")) {
        note.resize(note.size() - 3);
    }
    // The encoded characters are ASCII, and no byte of a longer UTF-8
    // sequence is, so the anchor can be walked byte by byte.
    std::string heading;
    for (const char byte : anchor) {
        // Where char is signed, bytes from 0x80 up are negative and would pass this test without
        // the cast.
        if (static_cast<unsigned char>(byte) < 0x80) {
            heading += encode_link_char(static_cast<char32_t>(byte));
        } else {
            heading += byte;
        }
    }
    return note + "#" + heading;
}

// Headings are paired by position, so an added or removed heading gives none. Anchors A, B
// becoming A, C can be a rename, but A, B becoming B, A differs in two places and gives none.
std::optional<RenamedHeading> find_renamed_heading(std::string_view before,
                                                   std::string_view after) {
    const auto old_headings = extract_note_headings(before);
    const auto new_headings = extract_note_headings(after);
    if (old_headings.size() != new_headings.size()) {
        return std::nullopt;
    }
    std::optional<std::size_t> changed;
    for (std::size_t at = 0; at < old_headings.size(); ++at) {
        if (old_headings[at].anchor != new_headings[at].anchor) {
            if (changed) {
                return std::nullopt;
            }
            changed = at;
        }
    }
    if (!changed) {
        return std::nullopt;
    }
    const auto& old_heading = old_headings[*changed];
    const auto& new_heading = new_headings[*changed];
    const auto count_text = [](const std::vector<NoteHeading>& headings, const std::string& text) {
        return std::count_if(headings.begin(), headings.end(), [&](const NoteHeading& heading) {
            return heading.text == text;
        });
    };
    // A text that occurs twice would leave it open which of the headings a link means, so nothing
    // is followed then.
    if (old_heading.text.empty() || new_heading.text.empty() ||
        count_text(old_headings, old_heading.text) != 1 ||
        count_text(new_headings, new_heading.text) != 1) {
        return std::nullopt;
    }
    return RenamedHeading{old_heading.anchor, new_heading.anchor};
}

std::string
follow_renamed_heading(std::string_view text, std::string_view id, const RenamedHeading& renamed) {
    // Both links use the same id, so they differ only after the "#".
    const std::string old_link = "[[" + heading_link_target(id, renamed.first) + "]]";
    const std::string new_link = "[[" + heading_link_target(id, renamed.second) + "]]";
    return rewrite_wikilinks(text, old_link, new_link);
}

}  // namespace vellaris::markdown
