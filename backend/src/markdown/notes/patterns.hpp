#pragma once

#include "workspace/fixed_regex.hpp"

namespace vellaris::markdown {

using workspace::FixedRegex;
using workspace::RegexMatch;

// The note text's fixed patterns. Each compiles on first use and is shared by
// every thread afterwards; one that does not compile stops the program.

/// "^---\s*\n([\s\S]+?)\n---\n?": the leading frontmatter block.
const FixedRegex& frontmatter_regex();
/// "\[\[([^\[\]\n]+)]]": a wiki link.
const FixedRegex& link_regex();
/// "\|[^|]*$": a wiki link's alias, from its last "|".
const FixedRegex& link_cleanup_regex();
/// An image whose address is http or https.
const FixedRegex& markdown_image_regex();
/// "(?:^|\s)#([\p{L}\p{N}_/-]+)": an inline tag.
const FixedRegex& tag_regex();
/// "- \[( |x)\] ": a task marker.
const FixedRegex& task_regex();
/// A fenced stretch between two runs of three backticks, or an inline span.
const FixedRegex& code_block_regex();
/// "^[\p{L}\p{N}_/-]+$": a whole text that can be a tag name.
const FixedRegex& tag_validation_regex();
/// An ATX heading line; a closing run of "#" closes only after white space.
const FixedRegex& heading_regex();
/// A backslash escape of one Markdown marker.
const FixedRegex& escape_regex();

}  // namespace vellaris::markdown
