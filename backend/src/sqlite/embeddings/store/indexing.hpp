#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/locked.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/embeddings/engine/engine.hpp"
#include "sqlite/embeddings/store/listings.hpp"

namespace vellaris::sqlite::embeddings {

/// The notes of one workspace to bring up to date, in order.
struct IndexEmbeddingsRequest {
    std::string workspace_id;
    std::string workspace_path;
    std::vector<std::string> file_ids;
    /// Stored with every vector; never compared with the loaded model.
    std::string model_name;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &IndexEmbeddingsRequest::workspace_id),
                        field("workspacePath", &IndexEmbeddingsRequest::workspace_path),
                        field("fileIds", &IndexEmbeddingsRequest::file_ids),
                        field("modelName", &IndexEmbeddingsRequest::model_name));
};

struct IndexEmbeddingsResult {
    std::int64_t indexed = 0;
    /// The notes whose file information or text could not be read.
    std::vector<EmbeddingFileError> errors;
};

ordered_json to_json(const IndexEmbeddingsResult& result);

/// Indexes the request's notes one after another on one pooled connection of
/// `database_path`: reads each file, records it as a document and, when its
/// content is new or incomplete for the model, chunks, embeds and stores it.
/// Unreadable notes become error entries; any other failure ends the call
/// with its text, keeping what the notes before committed. Writes one
/// summary line to standard output and up to three error lines to standard
/// error, unless the call fails. The engine is locked only to build the
/// tokenizer and around each embedding batch.
Result<IndexEmbeddingsResult> index_documents(const std::filesystem::path& database_path,
                                              const IndexEmbeddingsRequest& request,
                                              Locked<EmbeddingEngineState>& engine);

/// Whether the content `hash` has a chunk set whose every chunk has its
/// metadata row for `model_name` and the current chunker and its vector.
Result<bool> has_complete_embeddings(Connection& connection,
                                     std::string_view workspace_id,
                                     std::string_view hash,
                                     std::string_view model_name);

/// Pure: whether the last component of `path` has the extension "md" in any
/// letter case (".md" and ".." have none).
bool is_markdown_path(std::string_view path);

/// Pure: the chunks per embedding call for chunks of `total_bytes` in all.
std::size_t embedding_batch_size(std::size_t total_bytes, std::size_t chunks);

/// Pure: the vector as JSON text, each float the shortest decimal that
/// reads back to it, a non-finite one null: [0.5,-1,0.25].
std::string vector_json(const std::vector<float>& vector);

/// Pure: a duration with two decimals in the largest unit ("s", "ms", "µs",
/// "ns") in which it is at least 1: "2.35s", "840.12ms".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

/// Pure: characters per chunk as a 32-bit float, rounded to a whole number
/// (ties to even), "0" without chunks.
std::string format_average(std::uint64_t characters, std::uint64_t chunks);

}  // namespace vellaris::sqlite::embeddings
