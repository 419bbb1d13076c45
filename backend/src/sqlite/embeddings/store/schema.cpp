/*
 * Keeps the SQLite tables behind the embedding store in the shape the queries expect. One
 * transaction compares the stored version with the compiled one, clears the tables on a mismatch,
 * creates what is missing and records the version, so a failed step leaves the old tables with the
 * old version. The vector table stands apart: its declaration carries the vector length, so it is
 * dropped with the others but made only by ensure_vector_table, once a dimension is known. Until
 * then it may not exist, which vector_table_exists lets a reader find out.
 */
#include "sqlite/embeddings/store/schema.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lib/diagnostics.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

// embedding_documents goes before embedding_content because its foreign key refers to that table;
// this way no rows are left pointing at a table that is gone. embedding_schema_meta is not in the
// list: it outlives the clearing, and its version row is overwritten later in the same
// transaction.
constexpr std::string_view DROP_TABLES = "DROP TABLE IF EXISTS embedding_vectors_vec;"
                                         "DROP TABLE IF EXISTS embedding_chunks_fts;"
                                         "DROP TABLE IF EXISTS embedding_content_vectors;"
                                         "DROP TABLE IF EXISTS embedding_content_chunks;"
                                         "DROP TABLE IF EXISTS embedding_documents;"
                                         "DROP TABLE IF EXISTS embedding_content;";

// The last index serves the neighbour query's join from a vector's id to its
// metadata row; it is the join's expression written out exactly, or the
// planner would not use it. IF NOT EXISTS adds it to stores made without it.
constexpr std::string_view CREATE_TABLES = R"(
CREATE TABLE IF NOT EXISTS embedding_content (
  workspace_id TEXT NOT NULL,
  hash TEXT NOT NULL,
  doc TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, hash)
);
CREATE TABLE IF NOT EXISTS embedding_documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id TEXT NOT NULL,
  path TEXT NOT NULL,
  title TEXT NOT NULL,
  hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  embedding_error TEXT,
  UNIQUE (workspace_id, path),
  FOREIGN KEY (workspace_id, hash) REFERENCES embedding_content (workspace_id, hash) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS embedding_content_chunks (
  workspace_id TEXT NOT NULL,
  hash TEXT NOT NULL,
  seq INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  heading TEXT,
  text TEXT NOT NULL,
  PRIMARY KEY (workspace_id, hash, seq)
);
CREATE TABLE IF NOT EXISTS embedding_content_vectors (
  workspace_id TEXT NOT NULL,
  hash TEXT NOT NULL,
  seq INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  model TEXT NOT NULL,
  chunker_version INTEGER NOT NULL,
  embedding_dim INTEGER NOT NULL,
  embedded_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, hash, seq, model, chunker_version)
);
CREATE VIRTUAL TABLE IF NOT EXISTS embedding_chunks_fts USING fts5(workspace_id UNINDEXED, hash UNINDEXED, seq UNINDEXED, filepath, title, heading, body, tokenize='porter unicode61');
CREATE INDEX IF NOT EXISTS idx_embedding_documents_path_active ON embedding_documents (workspace_id, path, active);
CREATE INDEX IF NOT EXISTS idx_embedding_documents_modified ON embedding_documents (workspace_id, modified_at);
CREATE INDEX IF NOT EXISTS idx_embedding_content_vectors_model ON embedding_content_vectors (workspace_id, model, chunker_version);
CREATE INDEX IF NOT EXISTS idx_embedding_content_chunks_hash ON embedding_content_chunks (workspace_id, hash);
CREATE INDEX IF NOT EXISTS idx_embedding_documents_hash ON embedding_documents (workspace_id, hash);
CREATE INDEX IF NOT EXISTS idx_embedding_documents_created ON embedding_documents (workspace_id, created_at);
CREATE INDEX IF NOT EXISTS idx_embedding_content_vectors_embedding_id ON embedding_content_vectors (workspace_id || ':' || hash || '_' || seq);
)";

std::string show_version(const std::optional<std::int64_t>& version) {
    return version ? fmt::format("Some({})", *version) : std::string("None");
}

// Inside the schema transaction: every failure but COMMIT's rolls it back.
Result<void> fail_rolled_back(Connection& connection, std::string_view what, const Error& error) {
    (void)connection.execute("ROLLBACK;");
    // The outcome of the ROLLBACK is ignored so that the caller gets the error that led to it.
    return fail(fmt::format("{}: {}", what, error.message));
}

// Empty when the meta table has no version row, as on a store just created. The statement is local
// and ends with the call, so this read is no longer open when the caller goes on to drop tables.
Result<std::optional<std::int64_t>> read_version(Connection& connection) {
    auto statement =
        connection.prepare("SELECT value FROM embedding_schema_meta WHERE key = 'version'");
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->first_row([](Statement& row) { return row.integer(0); });
}

Result<bool> has_error_column(Connection& connection) {
    auto statement = connection.prepare(
        "SELECT 1 FROM pragma_table_info('embedding_documents') WHERE name = 'embedding_error'");
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->step();
}

/// The N of "float[N]" when it reads as an unsigned decimal (one "+" allowed).
std::optional<std::uint64_t> declared_dimension(std::string_view sql) {
    const auto open = sql.find("float[");
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    // Skips the six characters of "float[". For "embedding float[768] distance_metric=cosine" the
    // rest starts at "768]" and the digits are "768".
    std::string_view rest = sql.substr(open + 6);
    const auto close = rest.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view digits = rest.substr(0, close);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both conditions count: an overflowing number gives an error code, while "768x" parses as 768
    // but stops before the end. The empty result equals no dimension, so ensure_vector_table
    // rebuilds the table.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

/// The CREATE text of the vector table: none without the table, null when NULL.
Result<std::optional<std::optional<std::string>>> read_vector_declaration(Connection& connection) {
    auto statement = connection.prepare(
        "SELECT sql FROM sqlite_master WHERE type='table' AND name='embedding_vectors_vec'");
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->first_row([](Statement& row) { return row.optional_text(0); });
}

}  // namespace

Result<void> initialize_database(Connection& connection) {
    // IMMEDIATE takes the write lock before the version is read. A second connection running this
    // function cannot begin until the first has finished, so it sees the new version and does not
    // clear the tables again.
    if (auto begun = connection.execute("BEGIN IMMEDIATE;"); !begun) {
        return fail(fmt::format("Failed to begin schema transaction: {}", begun.error().message));
    }
    if (auto created = connection.execute(
            "CREATE TABLE IF NOT EXISTS embedding_schema_meta (key TEXT PRIMARY KEY, value "
            "INTEGER NOT NULL);");
        !created) {
        return fail_rolled_back(connection, "Failed to create schema_meta table", created.error());
    }
    auto version = read_version(connection);
    if (!version) {
        return fail_rolled_back(connection, "Failed to read schema version", version.error());
    }
    const std::string current = show_version(*version);
    write_diagnostic(DiagnosticStream::Out,
                     fmt::format("[embeddings] initialize_database: current_version={}, "
                                 "target_version={}",
                                 current,
                                 EMBEDDING_SCHEMA_VERSION));
    // An empty optional differs from every number, so a new store takes this branch too, where the
    // drops find nothing. The test is for inequality, not age: with a target of 4, a stored 3 and
    // a stored 5 both clear the tables.
    if (*version != EMBEDDING_SCHEMA_VERSION) {
        write_diagnostic(DiagnosticStream::Out,
                         fmt::format("[embeddings] schema version changed ({} \u2192 {}), "
                                     "clearing data for re-index",
                                     current,
                                     EMBEDDING_SCHEMA_VERSION));
        if (auto dropped = connection.execute(DROP_TABLES); !dropped) {
            return fail_rolled_back(connection, "Failed to clear old schema", dropped.error());
        }
    }
    // Runs on every call, not only after a clearing: present tables keep their rows, and a missing
    // table or index is filled in.
    if (auto created = connection.execute(CREATE_TABLES); !created) {
        return fail_rolled_back(connection, "Failed to initialize sqlite schema", created.error());
    }
    // CREATE TABLE IF NOT EXISTS does not alter a table that is already there, so one made without
    // embedding_error still lacks it here. ADD COLUMN fails on a duplicate name, hence the check
    // first.
    auto column = has_error_column(connection);
    if (!column) {
        return fail_rolled_back(
            connection, "Failed to check embedding_error column", column.error());
    }
    if (!*column) {
        if (auto added = connection.execute(
                "ALTER TABLE embedding_documents ADD COLUMN embedding_error TEXT;");
            !added) {
            return fail_rolled_back(
                connection, "Failed to add embedding_error column", added.error());
        }
    }
    // key is the primary key, so REPLACE keeps a single version row. Sharing the transaction with
    // the drops means the new number is not committed beside tables of the old layout.
    if (auto written = connection.run(
            "INSERT OR REPLACE INTO embedding_schema_meta (key, value) VALUES ('version', ?)",
            EMBEDDING_SCHEMA_VERSION);
        !written) {
        return fail_rolled_back(connection, "Failed to write schema version", written.error());
    }
    if (auto committed = connection.execute("COMMIT;"); !committed) {
        return fail(
            fmt::format("Failed to commit schema transaction: {}", committed.error().message));
    }
    return {};
}

// Costs one read when the declared length already matches. Otherwise the old vectors are lost
// while their rows in embedding_content_vectors stay: after a change from 768 to 1024 the metadata
// still lists the chunks, and find_stale_files notices the loss only because the vector ids are
// gone.
Result<void> ensure_vector_table(Connection& connection, std::uint64_t dimension) {
    // Its own function: the statement must be finished before the DROP below,
    // or the virtual table refuses to go.
    auto declared = read_vector_declaration(connection);
    if (!declared) {
        return fail(fmt::format("Failed to read vectors table info: {}", declared.error().message));
    }
    // Peels the layers in order, since each dereference needs the one before: a row was found, its
    // sql is not NULL, and its length is the wanted one.
    if (*declared && **declared && declared_dimension(***declared) == dimension) {
        return {};
    }
    if (auto dropped = connection.execute("DROP TABLE IF EXISTS embedding_vectors_vec;");
        !dropped) {
        return fail(fmt::format("Failed to drop old vectors table: {}", dropped.error().message));
    }
    // The stale check looks embedding_id up as workspace, ":", hash, "_" and seq, so rows must be
    // written in that form. similarity_of_score relies on the metric being cosine distance.
    if (auto created = connection.execute(fmt::format(
            "CREATE VIRTUAL TABLE embedding_vectors_vec USING vec0(embedding_id TEXT PRIMARY KEY, "
            "workspace_id TEXT partition key, embedding float[{}] distance_metric=cosine);",
            dimension));
        !created) {
        return fail(fmt::format("Failed to create vectors table: {}", created.error().message));
    }
    return {};
}

Result<bool> vector_table_exists(Connection& connection) {
    auto statement = connection.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='embedding_vectors_vec'");
    if (!statement) {
        return fail(
            fmt::format("Failed to check vectors_vec table: {}", statement.error().message));
    }
    auto count = statement->first_row([](Statement& row) { return row.integer(0); });
    if (!count) {
        return fail(fmt::format("Failed to check vectors_vec table: {}", count.error().message));
    }
    // COUNT(*) yields a row even when nothing matches, so a missing table shows as 0.
    return count->value_or(0) > 0;
}

}  // namespace vellaris::sqlite::embeddings
