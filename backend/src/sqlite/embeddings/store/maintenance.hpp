#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite::embeddings {

/// The stored chunks of the active notes directly in one folder.
struct EmbeddingFolderCount {
    std::string folder;
    std::int64_t count = 0;
};

ordered_json to_json(const EmbeddingFolderCount& entry);

/// Deletes every embedding row of the workspace in one deferred transaction:
/// all or nothing.
Result<void> clear_workspace_embeddings(Connection& connection, std::string_view workspace_id);

/// Deletes the active documents whose paths are not in `valid_file_ids`, and
/// each content with its derived rows once no active document uses it.
/// Statement by statement: a failure keeps what was deleted before it.
Result<void> prune_workspace_embeddings(Connection& connection,
                                        std::string_view workspace_id,
                                        const std::vector<std::string>& valid_file_ids);

/// Chunk totals of each note's immediate folder, largest first; notes at the
/// top of the workspace count for none.
Result<std::vector<EmbeddingFolderCount>>
get_workspace_embedding_folder_counts(Connection& connection, std::string_view workspace_id);

/// Deletes the chunk, vector metadata, full-text and vector rows of one
/// content. Opens no transaction of its own.
Result<void>
delete_hash_chunks(Connection& connection, std::string_view workspace_id, std::string_view hash);

/// Pure: the folder part of a note id ("a/b" of "a/b/c.md"), either
/// separator counting; empty for a note at the top.
std::string_view note_folder(std::string_view path);

}  // namespace vellaris::sqlite::embeddings
