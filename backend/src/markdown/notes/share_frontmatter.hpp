#pragma once

#include <string>
#include <string_view>

namespace vellaris::markdown {

/// A note's text without the frontmatter keys of note sharing (those whose
/// key begins "vel.share_"), each with the indented and blank lines that
/// follow it. Frontmatter left empty is removed whole; text without such a
/// key comes back unchanged.
std::string strip_share_frontmatter(std::string_view text);

}  // namespace vellaris::markdown
