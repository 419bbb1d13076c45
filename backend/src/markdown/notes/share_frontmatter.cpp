/*
 * Removes the sharing keys from a note's frontmatter without parsing YAML. The block is found by
 * pattern and split into lines, and a single flag remembers whether the last key seen was dropped,
 * so that its value lines go with it. The remaining lines are joined and put back between the
 * untouched delimiters and body.
 */
#include "markdown/notes/share_frontmatter.hpp"

#include <vector>

#include "lib/text.hpp"
#include "markdown/notes/patterns.hpp"

namespace vellaris::markdown {
namespace {

constexpr std::string_view SHARE_KEY_PREFIX = "vel.share_";

// Lines at LF; the CR of a CR LF belongs to the line end, and a final LF
// begins no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with_white_space(std::string_view line) {
    return white_space_length_at(line, 0) > 0;
}

// Quotes around the key are ignored, so "vel.share_id": 1 is recognised like its plain form. Only
// the text before the first colon is looked at.
bool is_share_key_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view key = trim_white_space(line.substr(0, colon));
    const auto is_quote = [](char c) {
        return c == '\'' || c == '"';
    };
    while (!key.empty() && is_quote(key.front())) {
        key.remove_prefix(1);
    }
    while (!key.empty() && is_quote(key.back())) {
        key.remove_suffix(1);
    }
    return key.starts_with(SHARE_KEY_PREFIX);
}

}  // namespace

std::string strip_share_frontmatter(std::string_view text) {
    const auto match = frontmatter_regex().find(text);
    if (!match || !match->has_group(1)) {
        return std::string(text);
    }
    const std::string_view frontmatter = match->group(text, 1);
    std::string joined;
    bool dropping = false;
    bool first = true;
    const auto keep = [&](std::string_view line) {
        if (!first) {
            joined += '\n';
        }
        joined += line;
        first = false;
    };
    for (const std::string_view line : split_lines(frontmatter)) {
        const bool indented = starts_with_white_space(line);
        if (dropping && (indented || trim_white_space(line).empty())) {
            continue;  // the value of the dropped key goes on
        }
        // Such a line opens no key of its own, so it is kept and the flag stays as it was.
        if (indented || line.find(':') == std::string_view::npos) {
            keep(line);
            continue;
        }
        // Each new key decides afresh. From "vel.share_id: 1", an indented line and "title: A",
        // the first sets the flag, the second is skipped and the third clears the flag and is
        // kept.
        dropping = is_share_key_line(line);
        if (!dropping) {
            keep(line);
        }
    }
    if (joined == frontmatter) {
        return std::string(text);
    }
    std::string out;
    // With no key left, the cut covers the whole match, delimiters included, so no empty block
    // remains.
    if (trim_white_space(joined).empty()) {
        out.append(text.substr(0, match->start));
        out.append(text.substr(match->end));
        return out;
    }
    out.append(text.substr(0, match->group_start(1)));
    out.append(joined);
    out.append(text.substr(match->group_end(1)));
    return out;
}

}  // namespace vellaris::markdown
