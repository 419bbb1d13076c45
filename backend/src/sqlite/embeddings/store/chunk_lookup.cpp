/*
 * Finds stored chunks and returns them as hits with their note's path, title and times, ready for
 * JSON. A lookup runs in two steps: it lists the chunk keys (hash and sequence number) of each
 * requested note, then fetches the full row for each key through one reused statement. Only
 * documents marked active take part in either step.
 */
#include "sqlite/embeddings/store/chunk_lookup.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "lib/try.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

tl::unexpected<Error> failed(std::string_view what, const Error& error) {
    return fail(fmt::format("{}: {}", what, error.message));
}

struct ChunkKey {
    std::string hash;
    std::int64_t seq = 0;
};

/// Binds the chunk lookup and reads its one row, if any.
Result<std::optional<EmbeddingChunkHit>>
read_hit_row(Statement& statement,
             std::string_view workspace_id,
             std::string_view hash,
             std::int64_t seq,
             std::optional<std::string_view> preferred_path) {
    const std::optional<std::string> preferred =
        preferred_path ? std::optional<std::string>(*preferred_path) : std::nullopt;
    // The values follow the order of the placeholders in the SQL of ChunkHitFetcher::fetch:
    // workspace and hash for the COUNT subquery, the same two again with seq for the WHERE clause,
    // then the preferred path for the ORDER BY. Changing that SQL means changing this list.
    TRY_VOID(statement.bind_all(workspace_id, hash, workspace_id, hash, seq, preferred));
    return statement.first_row([&](Statement& row) -> Result<EmbeddingChunkHit> {
        EmbeddingChunkHit read;
        read.content = TRY(row.text(0));
        TRY(row.integer(1));  // pos: checked, not answered
        read.heading = TRY(row.optional_text(2));
        read.file_id = TRY(row.text(3));
        read.title = TRY(row.text(4));
        read.created_at = TRY(row.integer(5));
        read.modified_at = TRY(row.integer(6));
        read.total_chunks = TRY(row.integer(7));
        return read;
    });
}

/// Appends the hits of one note's chunks; a chunk whose fetch fails is left out.
Result<void> append_path_chunks(Connection& connection,
                                std::string_view workspace_id,
                                std::string_view path,
                                std::int64_t limit,
                                std::vector<EmbeddingChunkHit>& hits) {
    auto statement = connection.prepare(
        "SELECT c.hash, c.seq FROM embedding_content_chunks c JOIN embedding_documents d ON "
        "c.workspace_id = d.workspace_id AND c.hash = d.hash WHERE d.workspace_id = ? AND d.path = "
        "? AND d.active = 1 ORDER BY c.seq LIMIT ?");
    if (!statement) {
        return failed("Failed to prepare chunk query", statement.error());
    }
    if (auto bound = statement->bind_all(workspace_id, path, limit); !bound) {
        return failed("Failed to query chunks", bound.error());
    }
    // All keys are read before the first fetch, so the list does not depend on the lookups that
    // follow.
    auto keys = statement->all_rows([](Statement& row) -> Result<ChunkKey> {
        return ChunkKey{TRY(row.text(0)), TRY(row.integer(1))};
    });
    if (!keys) {
        return failed("Failed to parse chunk", keys.error());
    }
    // One fetcher serves the whole loop, so the lookup is prepared once rather than for each
    // chunk.
    ChunkHitFetcher fetcher(connection);
    for (const ChunkKey& key : *keys) {
        // Nothing was ranked here, so each hit gets the fixed score 1. The path is passed on
        // because notes with the same content share a hash: if a.md and b.md do, asking for b.md
        // must report b.md, while the lookup without a preference would settle on a.md.
        if (auto hit = fetcher.fetch(workspace_id, key.hash, key.seq, 1.0F, path)) {
            hits.push_back(std::move(*hit));
        }
    }
    return {};
}

Result<std::vector<std::string>>
paths_under_prefix(Connection& connection, std::string_view workspace_id, std::string_view prefix) {
    // There is no ORDER BY, so the order of the notes under a prefix is SQLite's choice.
    auto statement = connection.prepare("SELECT d.path FROM embedding_documents d WHERE "
                                        "d.workspace_id = ? AND d.path LIKE ? AND d.active = 1");
    if (!statement) {
        return failed("Failed to prepare prefix query", statement.error());
    }
    // The prefix is a LIKE pattern as given: its "%" and "_" are wildcards.
    if (auto bound = statement->bind_all(workspace_id, fmt::format("{}%", prefix)); !bound) {
        return failed("Failed to query prefixes", bound.error());
    }
    auto paths = statement->all_rows([](Statement& row) { return row.text(0); });
    if (!paths) {
        return failed("Failed to read path", paths.error());
    }
    return paths;
}

}  // namespace

// JSON has no NaN or infinity, so those become null. For finite scores, widening 0.1F directly
// would show 0.10000000149011612; going through its text gives 0.1.
ordered_json score_json(float score) {
    if (!std::isfinite(score)) {
        return nullptr;
    }
    // The float's own shortest text, read back as a double, so the answer
    // shows 0.13278688 rather than the double nearest the float.
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), score);
    double value = 0;
    std::from_chars(buffer.data(), written.ptr, value);
    return value;
}

ordered_json to_json(const EmbeddingChunkHit& hit) {
    ordered_json out = ordered_json::object();
    out["id"] = hit.id;
    out["file_id"] = hit.file_id;
    out["content"] = hit.content;
    out["score"] = score_json(hit.score);
    out["chunk_index"] = hit.chunk_index;
    out["total_chunks"] = hit.total_chunks;
    // A missing heading or title is written as null, so the key is present in every answer.
    out["heading"] = hit.heading ? ordered_json(*hit.heading) : ordered_json(nullptr);
    out["title"] = hit.title ? ordered_json(*hit.title) : ordered_json(nullptr);
    out["created_at"] = hit.created_at;
    out["modified_at"] = hit.modified_at;
    return out;
}

// Prepares the statement anew on each call; for several chunks, keep one ChunkHitFetcher instead.
Result<EmbeddingChunkHit> fetch_chunk_hit(Connection& connection,
                                          std::string_view workspace_id,
                                          std::string_view hash,
                                          std::int64_t seq,
                                          float score,
                                          std::optional<std::string_view> preferred_path) {
    return ChunkHitFetcher(connection).fetch(workspace_id, hash, seq, score, preferred_path);
}

Result<EmbeddingChunkHit> ChunkHitFetcher::fetch(std::string_view workspace_id,
                                                 std::string_view hash,
                                                 std::int64_t seq,
                                                 float score,
                                                 std::optional<std::string_view> preferred_path) {
    // Prepared on the first fetch and kept for later ones. A failed prepare leaves m_statement
    // empty, so the next fetch tries again.
    if (!m_statement) {
        // Several active documents can match one hash. The comparison with the preferred path
        // yields 1 for a match and sorts it first; otherwise the alphabetically first path wins,
        // so the result is stable. The preference only orders the rows: a preferred path that does
        // not match still gives a hit from another note.
        auto prepared = m_connection.prepare(
            "SELECT c.text, c.pos, c.heading, d.path, d.title, d.created_at, d.modified_at, "
            "(SELECT COUNT(*) FROM embedding_content_chunks WHERE workspace_id = ? AND hash = ?) "
            "as total_chunks FROM embedding_content_chunks c JOIN embedding_documents d ON "
            "c.workspace_id = d.workspace_id AND c.hash = d.hash WHERE c.workspace_id = ? AND "
            "c.hash = ? AND c.seq = ? AND d.active = 1 ORDER BY d.path = ? DESC, d.path LIMIT 1");
        if (!prepared) {
            return failed("Failed to prepare chunk lookup", prepared.error());
        }
        m_statement.emplace(std::move(*prepared));
    }
    auto hit = read_hit_row(*m_statement, workspace_id, hash, seq, preferred_path);
    // A statement left after its first row would keep its read open.
    m_statement->reset();
    if (!hit) {
        return failed("Failed to fetch chunk", hit.error());
    }
    // No row means that the chunk does not exist or that no active document has its hash. This is
    // an error for a direct caller, while append_path_chunks skips the chunk.
    if (!*hit) {
        return fail("Failed to fetch chunk: Query returned no rows");
    }
    EmbeddingChunkHit out = std::move(**hit);
    // The id joins hash and sequence number: hash "ab12" with seq 3 gives "ab12_3".
    out.id = fmt::format("{}_{}", hash, seq);
    out.score = score;
    out.chunk_index = seq;
    return out;
}

// Answers the listed files first, then the notes under each prefix, in request order. The limit
// applies to each note, not to the whole answer, and 0 is raised to 1. Hits are not merged, so a
// note that is both listed and under a prefix appears twice. A failed listing query ends the call
// with its error and drops the hits gathered so far.
Result<std::vector<EmbeddingChunkHit>> lookup_chunks(Connection& connection,
                                                     std::string_view workspace_id,
                                                     const EmbeddingChunksRequest& request) {
    // SQLite's LIMIT is signed: a limit past its range means no limit.
    const auto limit = static_cast<std::int64_t>(std::clamp<std::uint64_t>(
        request.limit_per_file,
        1,
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    std::vector<EmbeddingChunkHit> hits;
    for (const std::string& path : request.file_ids) {
        TRY_VOID(append_path_chunks(connection, workspace_id, path, limit, hits));
    }
    for (const std::string& prefix : request.path_prefixes) {
        for (const std::string& path : TRY(paths_under_prefix(connection, workspace_id, prefix))) {
            TRY_VOID(append_path_chunks(connection, workspace_id, path, limit, hits));
        }
    }
    return hits;
}

}  // namespace vellaris::sqlite::embeddings
