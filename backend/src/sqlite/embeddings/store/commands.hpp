#pragma once

#include "lib/command_table.hpp"

namespace vellaris::sqlite::embeddings {

/// Adds the embedding store's maintenance, lookup and listing commands.
void register_embedding_store_commands(CommandTable& table);

}  // namespace vellaris::sqlite::embeddings
