#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/locked.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/embeddings/engine/engine.hpp"
#include "sqlite/embeddings/store/chunk_lookup.hpp"
#include "sqlite/embeddings/store/vector_neighbours.hpp"

namespace vellaris::sqlite::embeddings {

/// The `request` of a search; times are Unix milliseconds.
struct EmbeddingSearchRequest {
    std::string query;
    std::string model_name;
    std::optional<std::uint64_t> limit;
    std::optional<std::vector<std::string>> file_ids;
    std::optional<std::vector<std::string>> path_prefixes;
    std::optional<std::vector<std::string>> excluded_file_ids;
    std::optional<std::vector<std::string>> excluded_path_prefixes;
    std::optional<std::int64_t> modified_after;
    std::optional<std::int64_t> modified_before;
    std::optional<std::int64_t> created_after;
    std::optional<std::int64_t> created_before;
    static constexpr std::string_view NAME = "EmbeddingSearchRequest";
    static constexpr auto FIELDS = std::make_tuple(
        field("query", &EmbeddingSearchRequest::query),
        field("modelName", &EmbeddingSearchRequest::model_name),
        field("limit", &EmbeddingSearchRequest::limit),
        field("fileIds", &EmbeddingSearchRequest::file_ids),
        field("pathPrefixes", &EmbeddingSearchRequest::path_prefixes),
        field("excludedFileIds", &EmbeddingSearchRequest::excluded_file_ids),
        field("excludedPathPrefixes", &EmbeddingSearchRequest::excluded_path_prefixes),
        field("modifiedAfter", &EmbeddingSearchRequest::modified_after),
        field("modifiedBefore", &EmbeddingSearchRequest::modified_before),
        field("createdAfter", &EmbeddingSearchRequest::created_after),
        field("createdBefore", &EmbeddingSearchRequest::created_before));
};

/// Pure: `limit` when given, 0 raised to 1; `fallback` when absent.
std::uint64_t settle_limit(const std::optional<std::uint64_t>& limit, std::uint64_t fallback);

/// Pure: 3 × `limit`, the largest count when that does not fit.
std::uint64_t triple_limit(std::uint64_t limit);

/// Pure: the request's filters, absent lists empty and every time bound
/// turned into whole seconds (toward zero: 2999 gives 2, -1500 gives -1).
NoteFilters settle_filters(const EmbeddingSearchRequest& request);

/// Pure: the FTS5 expression of a query: every character that is not
/// alphanumeric becomes a blank, and each remaining word is quoted, so that
/// AND, OR, NOT and NEAR are plain terms; "" when no word remains.
std::string keyword_match_expression(std::string_view query);

/// Pure: the keyword statement over the chunk index and its values.
BoundQuery keyword_query(std::string_view workspace_id,
                         std::string expression,
                         std::uint64_t limit,
                         const NoteFilters& filters);

/// The chunk ids whose full-text rows hold every word of `query`, best bm25
/// first; no statement runs when the query has no word.
Result<std::vector<std::string>> find_keyword_matches(Connection& connection,
                                                      std::string_view workspace_id,
                                                      std::string_view query,
                                                      std::uint64_t limit,
                                                      const NoteFilters& filters);

struct FusedEntry {
    std::string chunk_id;
    float score = 0;
};

/// Pure: reciprocal rank fusion of the two rankings, highest first; equal
/// scores keep the order in which their ids first appeared, keyword ids first.
std::vector<FusedEntry> fuse_rankings(const std::vector<std::string>& keyword_ids,
                                      const std::vector<std::string>& vector_ids);

struct ChunkKey {
    std::string hash;
    std::int64_t seq = 0;
};

/// Pure: "{hash}_{seq}" split at its first "_"; a seq that does not read as a
/// signed decimal is 0.
ChunkKey split_chunk_id(std::string_view chunk_id);

struct ChunkText {
    std::int64_t seq = 0;
    std::string text;
};

/// Pure: the matched chunk's text widened with its neighbours in ascending
/// seq, joined by blank lines. The matched text is always kept; the one before
/// and then the one after join only while the texts stay within 8000 characters.
std::string widen_chunk_text(std::int64_t seq,
                             const std::string& matched,
                             const std::vector<ChunkText>& neighbours);

/// The hit of chunk (hash, seq) whose content is widened with its neighbours.
Result<EmbeddingChunkHit> expand_chunk_hit(Connection& connection,
                                           std::string_view workspace_id,
                                           std::string_view hash,
                                           std::int64_t seq,
                                           float score);

/// `expand_chunk_hit` for many hits on one connection: its two statements are
/// prepared on the first hit and reused by the next ones.
class ChunkHitExpander {
public:
    explicit ChunkHitExpander(Connection& connection)
        : m_connection(connection), m_fetcher(connection) {}

    Result<EmbeddingChunkHit>
    expand(std::string_view workspace_id, std::string_view hash, std::int64_t seq, float score);

private:
    Connection& m_connection;
    ChunkHitFetcher m_fetcher;
    std::optional<Statement> m_neighbours;
};

/// Pure: up to 0.04 for the share of the query's words of three bytes or more
/// found in the hit's content, title and heading, and 0.04 more when the
/// whole query is found, all without regard to case.
float keyword_bonus(std::string_view query, const EmbeddingChunkHit& hit);

/// The hybrid search on a borrowed connection: the engine is locked only to
/// embed the query, then keyword and vector rankings are fused into hits.
Result<std::vector<EmbeddingChunkHit>> hybrid_search(Connection& connection,
                                                     std::string_view workspace_id,
                                                     const EmbeddingSearchRequest& request,
                                                     Locked<EmbeddingEngineState>& engine);

/// Embeds `query` as a query under the engine lock, released on return.
Result<std::vector<float>> embed_query(Locked<EmbeddingEngineState>& engine,
                                       const std::string& query);

}  // namespace vellaris::sqlite::embeddings
