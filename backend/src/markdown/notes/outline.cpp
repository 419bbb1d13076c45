#include "markdown/notes/outline.hpp"

#include <algorithm>
#include <optional>

#include "lib/text.hpp"

namespace vellaris::markdown {

namespace {

struct AtxHeading {
    std::uint8_t level = 0;
    std::string_view text;
};

// An ATX heading line, already without white space at its end: one to six
// "#", white space, the text, and optionally white space and a closing run of
// "#" ("# C#" keeps its "#"). A scan rather than a pattern, so that a line of
// any length is read in one pass and never meets a backtracking limit.
std::optional<AtxHeading> atx_heading(std::string_view line) {
    const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
    if (level == 0 || level > 6) {
        return std::nullopt;
    }
    std::size_t start = level;
    const std::size_t gap = white_space_length_at(line, start);
    if (gap == 0) {
        return std::nullopt;
    }
    while (const std::size_t more = white_space_length_at(line, start)) {
        start += more;
    }
    std::string_view rest = line.substr(start);
    // A closing run counts only after white space and only when text is left before it.
    const std::size_t hashes = rest.size() - std::min(rest.find_last_not_of('#') + 1, rest.size());
    if (hashes > 0 && hashes < rest.size()) {
        const std::string_view before = rest.substr(0, rest.size() - hashes);
        const std::string_view kept = trim_white_space_end(before);
        if (kept.size() < before.size() && !kept.empty()) {
            rest = kept;
        }
    }
    const std::string_view text = trim_white_space(rest);
    if (text.empty()) {
        return std::nullopt;
    }
    return AtxHeading{static_cast<std::uint8_t>(level), text};
}

}  // namespace

std::vector<OutlineHeading> note_outline(std::string_view text) {
    std::vector<OutlineHeading> headings;
    bool in_code = false;
    std::uint32_t number = 0;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        const std::size_t feed = text.find('\n', line_start);
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        std::string_view line = text.substr(line_start, line_end - line_start);
        if (feed != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line_start = line_end + 1;
        ++number;

        line = trim_white_space_end(line);
        const std::string_view bare = trim_white_space(line);
        if (bare.starts_with("```") || bare.starts_with("~~~")) {
            in_code = !in_code;
            continue;
        }
        if (in_code || !line.starts_with('#')) {
            continue;
        }
        const auto heading = atx_heading(line);
        if (!heading) {
            continue;
        }
        headings.push_back({heading->level, std::string(heading->text), number});
    }
    return headings;
}

ordered_json to_json(const OutlineHeading& heading) {
    return {{"level", heading.level}, {"text", heading.text}, {"line", heading.line}};
}

}  // namespace vellaris::markdown
