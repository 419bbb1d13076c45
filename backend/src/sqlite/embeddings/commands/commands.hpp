#pragma once

#include "lib/command_table.hpp"
#include "sqlite/embeddings/embedding_state.hpp"

namespace vellaris::sqlite::embeddings {

/// Adds the commands that load, unload and run the embedding engine and that
/// manage the model folders under the data folder's `models`.
void register_embedding_engine_commands(CommandTable& table,
                                        vellaris::embeddings::AppEmbeddingState& state);

}  // namespace vellaris::sqlite::embeddings
