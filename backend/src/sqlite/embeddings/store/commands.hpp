#pragma once

#include "lib/command_table.hpp"
#include "sqlite/embeddings/embedding_state.hpp"

namespace vellaris::sqlite::embeddings {

/// Adds the embedding store's indexing, maintenance, lookup and listing
/// commands; indexing embeds with the engine of `state`.
void register_embedding_store_commands(CommandTable& table,
                                       vellaris::embeddings::AppEmbeddingState& state);

}  // namespace vellaris::sqlite::embeddings
