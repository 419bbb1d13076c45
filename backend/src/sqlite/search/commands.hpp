#pragma once

#include "lib/command_table.hpp"
#include "sqlite/search/workers.hpp"

namespace vellaris::sqlite::search {

/// What the search commands share: the workers that read and match notes.
struct SearchState {
    SearchWorkers workers;
};

/// text_search, indexed_text_search, get_indexed_frontmatter and get_indexed_content_stats.
void register_search_commands(CommandTable& table, SearchState& state);

}  // namespace vellaris::sqlite::search
