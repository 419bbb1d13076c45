#pragma once

#include "lib/command_table.hpp"

namespace vellaris::sqlite::search {

/// text_search, indexed_text_search, get_indexed_frontmatter and get_indexed_content_stats.
void register_search_commands(CommandTable& table);

}  // namespace vellaris::sqlite::search
