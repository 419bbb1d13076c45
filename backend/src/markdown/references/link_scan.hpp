#pragma once

// Wiki-link scanning and rewriting: where the body starts after a frontmatter
// block, which stretches of it are code, how two link targets compare, and
// the rewrite that follows a renamed note, folder or heading. Byte scans over
// UTF-8 text; every offset is a byte offset.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/notes/extraction.hpp"

namespace vellaris::markdown {

/// The byte offset where the body starts: just after the line that closes a
/// leading "---" block (byte-order marks before it are skipped), or 0 when
/// the text opens no closed block.
std::size_t frontmatter_body_offset(std::string_view text);

/// Fenced blocks (three or more backticks or tildes at a line start) and
/// inline code spans of `body`, in text order.
std::vector<ByteRange> code_span_ranges(std::string_view body);

/// Whether `position` lies inside one of `ranges` (sorted, not overlapping).
bool in_sorted_ranges(const std::vector<ByteRange>& ranges, std::size_t position);

/// A link target reduced for comparison: the path without ".md" and in lower
/// case, and the heading after "#" percent-decoded.
struct NormalizedTarget {
    std::string path_key;
    std::string heading;
};

NormalizedTarget normalize_link_target(std::string_view target);

/// Whether a link's target names the wanted note (and the wanted heading, when
/// the wanted target has one).
bool wikilink_target_matches(std::string_view link_target, std::string_view wanted_target);
bool wikilink_target_matches(std::string_view link_target, const NormalizedTarget& wanted);

/// `content` with every wiki link to `old_link` pointing to `new_link`
/// instead. "[[Old]]" (closed by "]]") rewrites links to one note or heading,
/// keeping their headings and aliases; a bare "Folder" rewrites every link
/// below that folder. Links in code and in Markdown link texts of the body stay.
std::string
rewrite_wikilinks(std::string_view content, std::string_view old_link, std::string_view new_link);

}  // namespace vellaris::markdown
