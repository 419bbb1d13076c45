#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite::embeddings {

/// One stored chunk of one indexed note, as every semantic-search answer gives it.
struct EmbeddingChunkHit {
    std::string id;  // "{hash}_{seq}"
    std::string file_id;
    std::string content;
    float score = 0;
    std::int64_t chunk_index = 0;
    std::int64_t total_chunks = 0;
    std::optional<std::string> heading;
    std::optional<std::string> title;
    std::int64_t created_at = 0;
    std::int64_t modified_at = 0;
};

/// All ten keys, always; a score that is not finite is null.
ordered_json to_json(const EmbeddingChunkHit& hit);

/// Pure: the JSON number of a 32-bit score, the shortest decimal that reads
/// back to the same float (1.0, 0.13278688), or null when not finite.
ordered_json score_json(float score);

struct EmbeddingChunksRequest {
    std::vector<std::string> file_ids;
    std::vector<std::string> path_prefixes;
    std::uint64_t limit_per_file = 0;
    static constexpr std::string_view NAME = "EmbeddingChunksRequest";
    static constexpr auto FIELDS =
        std::make_tuple(field("fileIds", &EmbeddingChunksRequest::file_ids),
                        field("pathPrefixes", &EmbeddingChunksRequest::path_prefixes),
                        field("limitPerFile", &EmbeddingChunksRequest::limit_per_file));
};

/// The hit of chunk (hash, seq) with `score`. Several active notes may
/// share the content: the one at `preferred_path` names it when it is one of
/// them, else the one with the smallest path.
Result<EmbeddingChunkHit> fetch_chunk_hit(Connection& connection,
                                          std::string_view workspace_id,
                                          std::string_view hash,
                                          std::int64_t seq,
                                          float score,
                                          std::optional<std::string_view> preferred_path = {});

/// `fetch_chunk_hit` for many chunks on one connection: the statement is
/// prepared on the first fetch and reused by the next ones (a search fetches
/// up to one hit per neighbour).
class ChunkHitFetcher {
public:
    explicit ChunkHitFetcher(Connection& connection) : m_connection(connection) {}

    Result<EmbeddingChunkHit> fetch(std::string_view workspace_id,
                                    std::string_view hash,
                                    std::int64_t seq,
                                    float score,
                                    std::optional<std::string_view> preferred_path = {});

private:
    Connection& m_connection;
    std::optional<Statement> m_statement;
};

/// The chunks of the notes named in `fileIds`, then of the notes under each
/// prefix of `pathPrefixes`, each note's lowest `limitPerFile` (at least 1).
Result<std::vector<EmbeddingChunkHit>> lookup_chunks(Connection& connection,
                                                     std::string_view workspace_id,
                                                     const EmbeddingChunksRequest& request);

}  // namespace vellaris::sqlite::embeddings
