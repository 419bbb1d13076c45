#pragma once

#include "lib/command_table.hpp"
#include "sqlite/embeddings/embedding_state.hpp"
#include "sqlite/headings/heading_jobs.hpp"
#include "sqlite/search/commands.hpp"

namespace vellaris::sqlite {

/// Adds this subsystem's commands to the table.
void register_sqlite_commands(CommandTable& table,
                              HeadingIndexState& headings,
                              search::SearchState& search,
                              vellaris::embeddings::AppEmbeddingState& embedding);

}  // namespace vellaris::sqlite
