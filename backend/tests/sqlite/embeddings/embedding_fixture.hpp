#pragma once

// Embedding tables filled with plain SQL, as indexing would leave them: one
// content per hash with `chunks` chunks, its vector metadata for model "m"
// at chunker version 4, its full-text rows and 4-float vectors.

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

namespace vellaris::testing {

struct SeedNote {
    std::string path;
    std::string hash;
    int chunks = 1;
    std::int64_t modified_at = 100;
    int active = 1;
    std::string error = "NULL";  // SQL text of embedding_error
    std::string doc = "a note text that is long enough to chunk";
};

/// A data folder whose `vellaris.sqlite` has the embedding tables at
/// version 4 and an empty vector table of 4 floats.
class EmbeddingStore {
public:
    EmbeddingStore() : m_database_path(m_dir.path() / "vellaris.sqlite") {
        auto connection = sqlite::Connection::open(m_database_path);
        if (!connection || !sqlite::embeddings::initialize_database(*connection) ||
            !sqlite::embeddings::ensure_vector_table(*connection, 4)) {
            throw std::runtime_error("cannot set up the embedding tables");
        }
    }

    const std::filesystem::path& data_dir() const { return m_dir.path(); }
    const std::filesystem::path& database_path() const { return m_database_path; }
    RawDatabase& raw() { return m_raw; }

    void add(const std::string& workspace, const SeedNote& note) {
        m_raw.exec(
            fmt::format("INSERT OR IGNORE INTO embedding_content VALUES ('{0}', '{1}', '{2}', 1)",
                        workspace,
                        note.hash,
                        note.doc));
        m_raw.exec(fmt::format(
            "INSERT INTO embedding_documents (workspace_id, path, title, hash, created_at, "
            "modified_at, active, embedding_error) VALUES ('{}', '{}', 'Title {}', '{}', 10, {}, "
            "{}, "
            "{})",
            workspace,
            note.path,
            note.path,
            note.hash,
            note.modified_at,
            note.active,
            note.error));
        for (int seq = 0; seq < note.chunks; ++seq) {
            add_chunk(workspace, note.hash, seq);
        }
    }

    /// One chunk with its metadata, full-text and vector rows (if not there yet).
    void add_chunk(const std::string& workspace, const std::string& hash, int seq) {
        if (!m_raw
                 .rows(fmt::format("SELECT 1 FROM embedding_content_chunks WHERE workspace_id = "
                                   "'{}' AND hash = '{}' AND seq = {}",
                                   workspace,
                                   hash,
                                   seq))
                 .empty()) {
            return;
        }
        const std::string heading = seq == 0 ? "NULL" : fmt::format("'H{}'", seq);
        m_raw.exec(fmt::format(
            "INSERT INTO embedding_content_chunks VALUES ('{0}', '{1}', {2}, {3}, {4}, 'text "
            "{1} {2}');"
            "INSERT INTO embedding_content_vectors VALUES ('{0}', '{1}', {2}, {3}, 'm', 4, 4, 1);"
            "INSERT INTO embedding_chunks_fts VALUES ('{0}', '{1}', {2}, 'f', 't', 'h', 'b');"
            "INSERT INTO embedding_vectors_vec (embedding_id, workspace_id, embedding) VALUES "
            "('{0}:{1}_{2}', '{0}', '[1, 0, 0, {2}]');",
            workspace,
            hash,
            seq,
            seq * 10,
            heading));
    }

    /// The row counts of the six data tables for one workspace, "documents content chunks
    /// vectors fts vec".
    std::string counts(const std::string& workspace) {
        std::string out;
        for (const char* table : {"embedding_documents",
                                  "embedding_content",
                                  "embedding_content_chunks",
                                  "embedding_content_vectors",
                                  "embedding_chunks_fts",
                                  "embedding_vectors_vec"}) {
            std::string count = m_raw.rows(
                fmt::format("SELECT COUNT(*) FROM {} WHERE workspace_id = '{}'", table, workspace));
            count.pop_back();
            out += (out.empty() ? "" : " ") + count;
        }
        return out;
    }

private:
    static bool registered() {
        // Fixtures make vec0 tables on their own connections: the module
        // must be registered before the first of them opens.
        sqlite::embeddings::register_vector_extension();
        return true;
    }

    bool m_registered = registered();
    TempDir m_dir;
    std::filesystem::path m_database_path;
    RawDatabase m_raw{m_database_path};
};

}  // namespace vellaris::testing
