#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellaris::markdown::search {

/// The lines between a first line that is "---" (white space around it
/// allowed) and the next such line, joined with "\n"; none without both fences.
std::optional<std::string> extract_frontmatter_block(std::string_view text);

/// The entry of a frontmatter block that a property or tag query found.
struct FrontmatterHit {
    /// The value as shown: a list's items joined with ", " (each HTML-escaped,
    /// equal string items marked when asked), or a single value's plain text.
    std::string value_text;
    bool is_list = false;
};

/// Looks up `key` in the block's first YAML mapping (the first equal key
/// decides) and tests its value against `pattern`: a list matches when one
/// string item equals it, any other value when its text does; an empty
/// pattern matches any value. Unreadable YAML, or YAML beyond the reading
/// budget, matches nothing.
std::optional<FrontmatterHit> match_frontmatter_entry(std::string_view block,
                                                      std::string_view key,
                                                      std::string_view pattern,
                                                      bool case_sensitive,
                                                      bool mark_items);

/// Equal byte for byte, or after full Unicode lowercasing of both.
bool equals_with_case(std::string_view a, std::string_view b, bool case_sensitive);

/// "&", "<" and ">" as HTML entities; everything else unchanged.
std::string escape_html_text(std::string_view text);
void append_escaped_html(std::string& out, std::string_view text);

}  // namespace vellaris::markdown::search
