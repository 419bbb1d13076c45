#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellaris::markdown {

/// Removes the editor's superfluous backslash escapes of Markdown markers
/// (`* _ [ # + . ! \` - ]`) and a single trailing backslash of a line,
/// outside fenced code (three backticks or tildes) and "$$" blocks.
std::string unescape_markdown(std::string_view text);

/// One character of a heading as a link target spells it: "#", "%", "[",
/// "]" and "|" percent-encoded, everything else unchanged.
std::string encode_link_char(char32_t character);

/// The target of a wiki link to heading `anchor` of note `id`:
/// "{note}#{heading}", the note with "/" separators and no trailing ".md".
std::string heading_link_target(std::string_view id, std::string_view anchor);

/// A heading anchor before and after a save.
using RenamedHeading = std::pair<std::string, std::string>;

/// The one heading renamed between `before` and `after`: the same number of
/// headings, exactly one anchor changed, both texts non-empty and each unique
/// in its note; none otherwise.
std::optional<RenamedHeading> find_renamed_heading(std::string_view before, std::string_view after);

/// `text` with the note's own links to the renamed heading following it.
std::string
follow_renamed_heading(std::string_view text, std::string_view id, const RenamedHeading& renamed);

}  // namespace vellaris::markdown
