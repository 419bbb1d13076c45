#pragma once

#include "lib/regex.hpp"

namespace vellaris::markdown {

// The note text's fixed patterns. Each compiles on first use and is shared by
// every thread afterwards; one that does not compile stops the program.

/// "^\x{FEFF}?---\s*\n([\s\S]+?)\r?\n---(?:\r?\n)?": the leading frontmatter
/// block, after a byte-order mark too, with LF or CR LF line ends.
const Regex& frontmatter_regex();
/// "\[\[([^\[\]\n]+)]]": a wiki link.
const Regex& link_regex();
/// "\|[^|]*$": a wiki link's alias, from its last "|".
const Regex& link_cleanup_regex();
/// An image whose address is http or https.
const Regex& markdown_image_regex();
/// "(?:^|\s)#([\p{L}\p{N}_/-]+)": an inline tag.
const Regex& tag_regex();
/// "- \[( |x)\] ": a task marker.
const Regex& task_regex();
/// A fenced stretch between two runs of three backticks, or an inline span.
const Regex& code_block_regex();
/// "^[\p{L}\p{N}_/-]+$": a whole text that can be a tag name.
const Regex& tag_validation_regex();
/// A backslash escape of one Markdown marker.
const Regex& escape_regex();

}  // namespace vellaris::markdown
