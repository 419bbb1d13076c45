#pragma once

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

namespace vellaris::sqlite::embeddings {

/// The `request` of a similar-notes search.
struct SimilarNotesRequest {
    std::string query;
    std::string model_name;
    std::optional<std::string> exclude_file_id;
    std::optional<std::vector<std::string>> excluded_file_ids;
    std::optional<std::vector<std::string>> excluded_path_prefixes;
    std::optional<double> min_similarity;
    std::optional<std::uint64_t> limit;
    static constexpr std::string_view NAME = "SimilarNotesRequest";
    static constexpr auto FIELDS =
        std::make_tuple(field("query", &SimilarNotesRequest::query),
                        field("modelName", &SimilarNotesRequest::model_name),
                        field("excludeFileId", &SimilarNotesRequest::exclude_file_id),
                        field("excludedFileIds", &SimilarNotesRequest::excluded_file_ids),
                        field("excludedPathPrefixes", &SimilarNotesRequest::excluded_path_prefixes),
                        field("minSimilarity", &SimilarNotesRequest::min_similarity),
                        field("limit", &SimilarNotesRequest::limit));
};

/// Pure: the similarity 1 − cosine distance from a neighbour's score
/// 1 / (1 + distance); 0 for a score that is not positive.
float similarity_of_score(float score);

/// The stored chunks nearest in meaning to `request.query`, most similar
/// first: the engine is locked only to embed the query, then 3 × limit
/// neighbours are walked until `limit` hits at least `minSimilarity` similar.
Result<std::vector<EmbeddingChunkHit>> find_similar_notes(Connection& connection,
                                                          std::string_view workspace_id,
                                                          const SimilarNotesRequest& request,
                                                          Locked<EmbeddingEngineState>& engine);

}  // namespace vellaris::sqlite::embeddings
