/*
 * Decides which of the given files must be indexed again. It reads the workspace's documents,
 * chunks, vector metadata and vector ids into memory once, then judges each file from them: first
 * by its document row, then by the vectors of its chunks, or, for a content without chunks, by the
 * length of its text. Only that last case goes back to the database, once per distinct hash. A
 * failed read ends the whole call with an error, so the caller gets no partial list.
 */
#include "sqlite/embeddings/store/stale_files.hpp"

#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "lib/try.hpp"
#include "sqlite/embeddings/store/schema.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

tl::unexpected<Error> failed(std::string_view what, const Error& error) {
    return fail(fmt::format("{}: {}", what, error.message));
}

struct StoredDocument {
    std::string hash;
    std::int64_t modified_at = 0;
    std::optional<std::string> error;
};

/// The four whole-workspace reads, kept for one call.
struct WorkspaceRows {
    // Only requested notes are kept here. The other three cover the whole workspace, since chunks
    // and vectors are keyed by content hash and not by note.
    std::unordered_map<std::string, StoredDocument> documents;
    std::unordered_map<std::string, std::vector<std::int64_t>> chunks;
    // An ordered set, because the standard library has no hash for std::pair.
    std::set<std::pair<std::string, std::int64_t>> vector_metadata;
    // Full ids such as "ws:abc_0". They carry neither model nor chunker version, which
    // vector_metadata settles.
    std::unordered_set<std::string> vector_ids;
};

/// Steps `statement` to its end, handing each row to `take`; a step or a
/// read that fails is `read_text` with SQLite's cause.
template <class Take>
Result<void> each_row(Statement& statement, std::string_view read_text, Take take) {
    for (;;) {
        auto more = statement.step();
        if (!more) {
            return failed(read_text, more.error());
        }
        if (!*more) {
            return {};
        }
        if (auto taken = take(statement); !taken) {
            return failed(read_text, taken.error());
        }
    }
}

// Prepares and binds in one go; the values must come in the order of the question marks in `sql`.
// A prepare failure is reported under `prepare_text`, a bind failure under `query_text`.
template <class... Values>
Result<Statement> start(Connection& connection,
                        std::string_view sql,
                        std::string_view prepare_text,
                        std::string_view query_text,
                        const Values&... values) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return failed(prepare_text, statement.error());
    }
    if (auto bound = statement->bind_all(values...); !bound) {
        return failed(query_text, bound.error());
    }
    return statement;
}

Result<WorkspaceRows> read_workspace(Connection& connection,
                                     std::string_view workspace_id,
                                     const std::unordered_set<std::string_view>& requested,
                                     std::string_view model_name,
                                     std::int64_t chunker_version) {
    WorkspaceRows rows;
    auto documents = TRY(start(connection,
                               "SELECT path, hash, modified_at, embedding_error FROM "
                               "embedding_documents WHERE workspace_id = ? AND active = 1",
                               "Failed to prepare stale document query",
                               "Failed to query stale documents",
                               workspace_id));
    auto take_document = [&](Statement& row) -> Result<void> {
        const std::string_view path = TRY(row.text_view(0));
        std::string hash = TRY(row.text(1));
        const std::int64_t modified_at = TRY(row.integer(2));
        std::optional<std::string> error = TRY(row.optional_text(3));
        if (requested.contains(path)) {
            rows.documents.insert_or_assign(
                std::string(path), StoredDocument{std::move(hash), modified_at, std::move(error)});
        }
        return {};
    };
    TRY_VOID(each_row(documents, "Failed to read stale document", take_document));

    auto chunks = TRY(start(connection,
                            "SELECT hash, seq FROM embedding_content_chunks WHERE workspace_id = ?",
                            "Failed to prepare stale chunk query",
                            "Failed to query stale chunks",
                            workspace_id));
    auto take_chunk = [&](Statement& row) -> Result<void> {
        const std::string_view hash = TRY(row.text_view(0));
        const std::int64_t seq = TRY(row.integer(1));
        auto found = rows.chunks.find(std::string(hash));
        // An entry is made only together with its first seq, so a hash in this map has at least
        // one chunk. find_stale_files relies on this when it takes a missing entry to mean a
        // content without chunks.
        if (found == rows.chunks.end()) {
            found = rows.chunks.emplace(std::string(hash), std::vector<std::int64_t>()).first;
        }
        found->second.push_back(seq);
        return {};
    };
    TRY_VOID(each_row(chunks, "Failed to read stale chunk", take_chunk));

    // Filtered by model and chunker version, so chunks embedded only under another model count as
    // having no vector.
    auto metadata = TRY(start(connection,
                              "SELECT hash, seq FROM embedding_content_vectors WHERE workspace_id "
                              "= ? AND model = ? AND chunker_version = ?",
                              "Failed to prepare stale vector metadata query",
                              "Failed to query stale vector metadata",
                              workspace_id,
                              model_name,
                              chunker_version));
    auto take_metadata = [&](Statement& row) -> Result<void> {
        std::string hash = TRY(row.text(0));
        const std::int64_t seq = TRY(row.integer(1));
        rows.vector_metadata.emplace(std::move(hash), seq);
        return {};
    };
    TRY_VOID(each_row(metadata, "Failed to read stale vector metadata", take_metadata));

    // Preparing a SELECT on a missing table would fail, so the table is checked for first. Without
    // it vector_ids stays empty, and each requested note with chunks comes out stale.
    if (TRY(vector_table_exists(connection))) {
        auto vectors =
            TRY(start(connection,
                      "SELECT embedding_id FROM embedding_vectors_vec WHERE workspace_id = ?",
                      "Failed to prepare stale vector query",
                      "Failed to query stale vectors",
                      workspace_id));
        auto take_vector = [&](Statement& row) -> Result<void> {
            rows.vector_ids.emplace(TRY(row.text(0)));
            return {};
        };
        TRY_VOID(each_row(vectors, "Failed to read stale vector", take_vector));
    }
    return rows;
}

// Each chunk needs both its metadata row, which shows the model and chunker version, and its id in
// the vector table, which shows the vector is still there. For workspace "ws", hash "abc" and seq
// 2 that id is "ws:abc_2". An empty `seqs` would pass, but the chunk map holds none.
bool chunk_vectors_complete(const std::vector<std::int64_t>& seqs,
                            const std::string& hash,
                            const WorkspaceRows& rows,
                            std::string_view workspace_id) {
    std::pair<std::string, std::int64_t> key{hash, 0};
    for (const std::int64_t seq : seqs) {
        key.second = seq;
        if (!rows.vector_metadata.contains(key) ||
            !rows.vector_ids.contains(fmt::format("{}:{}_{}", workspace_id, hash, seq))) {
            return false;
        }
    }
    return true;
}

/// Whether a content without chunks is stale: it is when its text is
/// missing or long enough that indexing would have chunked it.
Result<bool>
content_is_stale(Connection& connection, std::string_view workspace_id, std::string_view hash) {
    auto statement =
        connection.query("SELECT doc FROM embedding_content WHERE workspace_id = ? AND hash = ?",
                         workspace_id,
                         hash);
    if (!statement) {
        return failed("Failed to read content for stale check", statement.error());
    }
    auto doc = statement->first_row([](Statement& row) { return row.text(0); });
    if (!doc) {
        return failed("Failed to read content for stale check", doc.error());
    }
    // The missing row is tested first because **doc needs a value. A short text is in order
    // without chunks; calling it stale would send it back to indexing on each call.
    return !*doc || has_embeddable_text(**doc);
}

}  // namespace

// Counts characters, not bytes, after trimming: 20 are enough and 19 are not. Nineteen "é" take 38
// bytes in UTF-8 and still give false.
bool has_embeddable_text(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    std::size_t characters = 0;
    for (const char byte : trimmed) {
        // Every scalar value has exactly one byte that is not a continuation byte.
        if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) {
            ++characters;
        }
    }
    return characters > 19;
}

Result<std::vector<std::string>> find_stale_files(Connection& connection,
                                                  std::string_view workspace_id,
                                                  const std::vector<FileTimestamp>& files,
                                                  std::string_view model_name,
                                                  std::int64_t chunker_version) {
    // Holds views into the ids of `files`, which must stay alive and unchanged while the set is
    // used.
    std::unordered_set<std::string_view> requested;
    for (const FileTimestamp& file : files) {
        requested.insert(file.id);
    }
    const WorkspaceRows rows =
        TRY(read_workspace(connection, workspace_id, requested, model_name, chunker_version));

    std::unordered_map<std::string, bool> content_verdicts;
    std::vector<std::string> stale;
    // The result keeps the order of `files`, and a stale id given twice appears twice.
    for (const FileTimestamp& file : files) {
        const auto document = rows.documents.find(file.id);
        // Stands when no document row was read: the note is new, or its row is inactive and the
        // query left it out.
        bool is_stale = true;
        if (document != rows.documents.end()) {
            const StoredDocument& stored = document->second;
            // The sign is tested before the cast: -1 would become 18446744073709551615, which no
            // file time can exceed. Equal times are not stale in themselves: with 1000 stored, a
            // file at 1000 goes on to the chunk checks and one at 1001 is stale at once. A
            // recorded error makes the note stale whatever its times.
            if (stored.modified_at < 0 ||
                file.modified_at > static_cast<std::uint64_t>(stored.modified_at) || stored.error) {
                is_stale = true;
            } else if (const auto seqs = rows.chunks.find(stored.hash); seqs != rows.chunks.end()) {
                is_stale = !chunk_vectors_complete(seqs->second, stored.hash, rows, workspace_id);
            } else if (const auto verdict = content_verdicts.find(stored.hash);
                       verdict != content_verdicts.end()) {
                is_stale = verdict->second;
            } else {
                is_stale = TRY(content_is_stale(connection, workspace_id, stored.hash));
                // Notes with the same content share a hash, so keeping the verdict saves reading
                // the same text again.
                content_verdicts.emplace(stored.hash, is_stale);
            }
        }
        if (is_stale) {
            stale.push_back(file.id);
        }
    }
    return stale;
}

}  // namespace vellaris::sqlite::embeddings

namespace vellaris {

Result<sqlite::embeddings::FileTimestamp> Decoder<sqlite::embeddings::FileTimestamp>::decode(
    const json& value, const JsonDocument& document, std::string_view path) {
    // The JSON form is an array such as ["a/b.md", 1000], id first. Both checks come before the
    // indexing, so value[0] and value[1] are known to exist.
    if (!value.is_array()) {
        return invalid_type(value, "a tuple of size 2");
    }
    if (value.size() != 2) {
        return fail(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
    }
    sqlite::embeddings::FileTimestamp out;
    out.id = TRY(Decoder<std::string>::decode(value[0], document, path));
    out.modified_at = TRY(Decoder<std::uint64_t>::decode(value[1], document, path));
    return out;
}

}  // namespace vellaris
