#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite::embeddings {

/// One note with a failure text.
struct EmbeddingFileError {
    std::string id;
    std::string error;
};

ordered_json to_json(const EmbeddingFileError& entry);

/// One indexed note with its recorded times and whether it carries an error.
struct EmbeddingFileStatus {
    std::string id;
    std::int64_t created_at = 0;
    std::int64_t modified_at = 0;
    bool has_error = false;
};

ordered_json to_json(const EmbeddingFileStatus& entry);

/// The ids of the workspace's active documents, in SQLite's order.
Result<std::vector<std::string>> list_workspace_embedding_files(Connection& connection,
                                                                std::string_view workspace_id);

Result<std::vector<EmbeddingFileStatus>>
list_workspace_embedding_status(Connection& connection, std::string_view workspace_id);

/// The active documents whose `embedding_error` holds a text, the empty one included.
Result<std::vector<EmbeddingFileError>>
list_workspace_embedding_errors(Connection& connection, std::string_view workspace_id);

}  // namespace vellaris::sqlite::embeddings
