/*
 * Finds the stored chunks closest in meaning to a query text. The query is embedded first, the
 * neighbour search then returns more candidates than asked for, and each is scored, checked and
 * turned into a hit until the limit is met. Exclusions are passed to the neighbour search, and the
 * single excluded note is checked again on the fetched hit.
 */
#include "sqlite/embeddings/store/similar_notes.hpp"

#include <algorithm>
#include <utility>

#include "lib/try.hpp"
#include "sqlite/embeddings/store/hybrid_search.hpp"
#include "sqlite/embeddings/store/vector_neighbours.hpp"

namespace vellaris::sqlite::embeddings {

// A distance of 0.25 gives a score of 0.8, and 2 − 1 / 0.8 = 0.75. The test also keeps a zero
// score out of the division.
float similarity_of_score(float score) {
    return score > 0.0F ? 2.0F - 1.0F / score : 0.0F;
}

Result<std::vector<EmbeddingChunkHit>> find_similar_notes(Connection& connection,
                                                          std::string_view workspace_id,
                                                          const SimilarNotesRequest& request,
                                                          Locked<EmbeddingEngineState>& engine) {
    const std::uint64_t limit = settle_limit(request.limit, 15);
    // Without a minimum the bar is 0, so chunks at a cosine distance above 1 are left out.
    const float least = narrow_to_float(request.min_similarity.value_or(0.0));
    const std::string exclude = request.exclude_file_id.value_or(std::string());
    NoteFilters filters;
    filters.excluded_file_ids = request.excluded_file_ids.value_or(std::vector<std::string>{});
    filters.excluded_path_prefixes =
        request.excluded_path_prefixes.value_or(std::vector<std::string>{});
    if (!exclude.empty() &&
        std::find(filters.excluded_file_ids.begin(), filters.excluded_file_ids.end(), exclude) ==
            filters.excluded_file_ids.end()) {
        filters.excluded_file_ids.push_back(exclude);
    }

    const std::vector<float> vector = TRY(embed_query(engine, request.query));
    // The surplus makes up for neighbours skipped below: a limit of 15 asks for 45. Fewer than 15
    // hits may still come back.
    const std::vector<VectorNeighbour> neighbours = TRY(find_vector_neighbours(
        connection, workspace_id, vector, request.model_name, triple_limit(limit), filters));

    std::vector<EmbeddingChunkHit> hits;
    ChunkHitFetcher fetcher(connection);
    for (const VectorNeighbour& neighbour : neighbours) {
        const float similarity = similarity_of_score(neighbour.score);
        if (least > similarity) {
            continue;
        }
        const ChunkKey key = split_chunk_id(neighbour.chunk_id);
        auto hit = fetcher.fetch(workspace_id, key.hash, key.seq, similarity);
        // A chunk whose content the excluded note shares may be named by it.
        if (!hit || (!exclude.empty() && hit->file_id == exclude)) {
            continue;
        }
        hits.push_back(std::move(*hit));
        if (hits.size() >= limit) {
            break;
        }
    }
    return hits;
}

}  // namespace vellaris::sqlite::embeddings
