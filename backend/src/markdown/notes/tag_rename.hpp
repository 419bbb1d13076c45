#pragma once

// The text rules of renaming a tag: the tag's name checks, the inline tags
// of a body, the "tags" list of a frontmatter (read and written as YAML under
// a node and byte budget, keeping the source's quoting), and the composed note.

#include <optional>
#include <string>
#include <string_view>

namespace vellaris::markdown {

/// A tag as given, trimmed of white space, without its leading "#"s.
std::string normalize_tag(std::string_view tag);

/// Why a normalised tag cannot be a tag name, or none when it can.
std::optional<std::string> tag_name_error(std::string_view tag);

/// What a renaming makes of one tag name.
struct TagRenaming {
    std::string old_tag;
    std::string new_tag;
    bool include_children = false;

    /// The new name of `tag`, or none when the renaming leaves it.
    std::optional<std::string> map(std::string_view tag) const;
};

/// The body with its inline tags renamed (not inside code or Markdown
/// links), or none when nothing changed.
std::optional<std::string> rename_body_tags(std::string_view body, const TagRenaming& renaming);

/// The frontmatter text with its "tags" list renamed and freed of repeated
/// values, or none when nothing changed or the text is not a YAML mapping
/// with a "tags" sequence (within the reading budget).
std::optional<std::string> rename_frontmatter_tags(std::string_view frontmatter,
                                                   const TagRenaming& renaming);

/// A note from its frontmatter and body: "---\n{F}\n---\n\n{B}", or the body
/// alone without frontmatter.
std::string compose_note_text(std::optional<std::string_view> frontmatter, std::string_view body);

/// Whether a plain YAML scalar would read back as something other than a
/// string (a number, a boolean, null, a date, or nothing at all).
bool reads_as_non_string(std::string_view scalar);

}  // namespace vellaris::markdown
