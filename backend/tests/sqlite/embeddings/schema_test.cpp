/*
 * Checks how an embedding store in an older or different state is brought to the current schema,
 * and that vector search is available outside the pool. Most tests follow one path: seed a store,
 * alter it through its raw connection, run initialize_database or ensure_vector_table on a second
 * connection to the same file, then read the result back through the raw one. What is kept and
 * what is cleared depends on the stored version and on the dimension the vector table declares.
 */
#include "sqlite/embeddings/store/schema.hpp"

#include <string>

#include "embedding_fixture.hpp"
#include "sqlite/database.hpp"
#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/stale_files.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {
namespace {

using sqlite::Connection;
using sqlite::embeddings::ensure_vector_table;
using sqlite::embeddings::initialize_database;
using sqlite::embeddings::vector_table_exists;

// The tables a version change has to leave empty. embedding_schema_meta is not listed because it
// keeps its version row, and the vector table is checked apart because it is dropped, so counting
// its rows would be an error.
constexpr const char* DATA_TABLES[] = {"embedding_documents",
                                       "embedding_content",
                                       "embedding_content_chunks",
                                       "embedding_content_vectors",
                                       "embedding_chunks_fts"};

TEST(EmbeddingSchema, AnotherStoredVersionEndsWithEmptyTablesAtVersionFour) {
    // One version below 4 and one above: a difference in either direction clears the store, not
    // just an older number.
    for (const int version : {3, 5}) {
        SCOPED_TRACE(version);
        EmbeddingStore store;
        store.add("ws", SeedNote{.path = "a.md", .hash = "h", .chunks = 2});
        store.raw().exec("UPDATE embedding_schema_meta SET value = " + std::to_string(version) +
                         " WHERE key = 'version'");
        auto connection = Connection::open(store.database_path());
        ASSERT_TRUE(connection);
        auto initialized = initialize_database(*connection);
        ASSERT_TRUE(initialized) << initialized.error().message;
        for (const char* table : DATA_TABLES) {
            EXPECT_EQ(store.raw().rows(std::string("SELECT COUNT(*) FROM ") + table), "0\n")
                << table;
        }
        // The vector table is removed rather than emptied. Its declaration fixes a dimension, and
        // ensure_vector_table can make it anew for the dimension then in use.
        EXPECT_EQ(vector_table_exists(*connection).value(), false);
        EXPECT_EQ(store.raw().rows("SELECT key, value FROM embedding_schema_meta"), "version|4\n");
        // Clearing must not cost the store its indexes. The seven include the one on embedding_id
        // that the next test removes.
        EXPECT_EQ(store.raw().rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                   "name LIKE 'idx_embedding_%'"),
                  "7\n");
    }
}

TEST(EmbeddingSchema, AStoreMadeBeforeTheVectorIdIndexGainsItAndKeepsItsRows) {
    EmbeddingStore store;
    store.add("ws", SeedNote{.path = "a.md", .hash = "h", .chunks = 2});
    store.raw().exec("DROP INDEX idx_embedding_content_vectors_embedding_id");
    auto connection = Connection::open(store.database_path());
    ASSERT_TRUE(connection);
    // The stored version is still 4, so nothing may be cleared: the missing index has to be
    // created even when the versions agree. The two vector rows come from the two seeded chunks.
    ASSERT_TRUE(initialize_database(*connection));
    EXPECT_EQ(store.raw().rows("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                               "'idx_embedding_content_vectors_embedding_id'"),
              "1\n");
    EXPECT_EQ(store.raw().rows("SELECT COUNT(*) FROM embedding_content_vectors"), "2\n");
}

// The rebuild turns foreign keys off because, with them on, SQLite's DROP TABLE first deletes the
// rows and can set off foreign key actions. The stored version stays at 4, so the column has to be
// added in place. A clearing would lose a.md, whose new column reads NULL.
TEST(EmbeddingSchema, ADocumentsTableWithoutTheErrorColumnGainsItAndKeepsItsRows) {
    EmbeddingStore store;
    store.add("ws", SeedNote{.path = "a.md", .hash = "h"});
    // The table as it was before the column: rebuilt without it, same rows.
    store.raw().exec(
        "PRAGMA foreign_keys=OFF;"
        "CREATE TABLE old_documents AS SELECT id, workspace_id, path, title, hash, created_at, "
        "modified_at, active FROM embedding_documents;"
        "DROP TABLE embedding_documents;"
        "CREATE TABLE embedding_documents (id INTEGER PRIMARY KEY AUTOINCREMENT, workspace_id "
        "TEXT NOT NULL, path TEXT NOT NULL, title TEXT NOT NULL, hash TEXT NOT NULL, created_at "
        "INTEGER NOT NULL, modified_at INTEGER NOT NULL, active INTEGER NOT NULL DEFAULT 1);"
        "INSERT INTO embedding_documents SELECT * FROM old_documents;"
        "DROP TABLE old_documents;");
    auto connection = Connection::open(store.database_path());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(initialize_database(*connection));
    EXPECT_EQ(store.raw().rows("SELECT path, embedding_error FROM embedding_documents"),
              "a.md|NULL\n");
}

TEST(EmbeddingSchema, TheVectorTableIsKeptOnlyWhenItsDeclarationReadsTheSameDimension) {
    struct Case {
        const char* declared;
        std::uint64_t dimension;
        bool kept;
    };
    // The text between the brackets must read as a whole number. A leading plus is accepted, so
    // "+384" equals 384, while a space or a decimal part makes it unreadable. An unreadable
    // declaration counts as a mismatch even where the dimension looks the same.
    const Case cases[] = {
        {"float[384]", 384, true},
        {"float[+384]", 384, true},
        {"float[384]", 768, false},
        {"float[ 384]", 384, false},
        {"float[384.0]", 384, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.declared) + " for " + std::to_string(c.dimension));
        // A store for each case, because ensure_vector_table may replace the table that the next
        // case would start from.
        EmbeddingStore store;
        // vec0 itself refuses the odd declarations: a plain table carries them in its text.
        const std::string declared = c.declared;
        // SQLite keeps the text of a CREATE statement in sqlite_master with its comments, so a
        // declaration inside a comment can still be found there although the column is a plain
        // BLOB.
        store.raw().exec(
            "DROP TABLE embedding_vectors_vec;" +
            (declared == "float[384]"
                 ? "CREATE VIRTUAL TABLE embedding_vectors_vec USING vec0(embedding_id TEXT "
                   "PRIMARY KEY, workspace_id TEXT partition key, embedding float[384] "
                   "distance_metric=cosine)"
                 : "CREATE TABLE embedding_vectors_vec (embedding_id TEXT PRIMARY KEY, "
                   "workspace_id TEXT, embedding BLOB /* " +
                       declared + " */)"));
        // A marker row: it survives if the table is kept and is gone if the table was made again.
        // The blob holds 384 floats of four bytes, the size that float[384] demands.
        store.raw().exec("INSERT INTO embedding_vectors_vec (embedding_id, workspace_id, "
                         "embedding) VALUES ('ws:h_0', 'ws', zeroblob(384 * 4))");
        auto connection = Connection::open(store.database_path());
        ASSERT_TRUE(connection);
        auto ensured = ensure_vector_table(*connection, c.dimension);
        ASSERT_TRUE(ensured) << ensured.error().message;
        // The call succeeds whether it keeps or replaces the table, so the row count is what tells
        // the two apart.
        EXPECT_EQ(store.raw().rows("SELECT COUNT(*) FROM embedding_vectors_vec"),
                  c.kept ? "1\n" : "0\n");
        // A replaced table declares the requested dimension in plain form: "float[ 384]" for 384
        // becomes "float[384]", and "float[384]" for 768 becomes "float[768]".
        const std::string now_declared =
            c.kept ? declared : "float[" + std::to_string(c.dimension) + "]";
        EXPECT_NE(store.raw()
                      .rows("SELECT sql FROM sqlite_master WHERE name = 'embedding_vectors_vec'")
                      .find(now_declared),
                  std::string::npos);
    }
}

TEST(EmbeddingSchema, AFreshApplicationConnectionAfterTheFirstPoolHasTheVectorModule) {
    TempDir dir;
    const auto path = dir.path() / "vellaris.sqlite";
    // The lease is dropped at once. What matters is the lasting effect of creating a pool: a
    // connection opened afterwards through open_app_database must be able to use vec0 too.
    ASSERT_TRUE(sqlite::embeddings::get_pool(path));
    auto connection = sqlite::open_app_database(path);
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE(connection->execute(
        "CREATE VIRTUAL TABLE v USING vec0(id TEXT PRIMARY KEY, ws TEXT partition key, e "
        "float[2] distance_metric=cosine);"
        "INSERT INTO v (id, ws, e) VALUES ('a', 'w', '[1, 0]'), ('b', 'w', '[0, 1]'), ('c', "
        "'x', '[1, 0]');"
        "CREATE TABLE names (id TEXT PRIMARY KEY, name TEXT);"
        "INSERT INTO names VALUES ('a', 'first'), ('b', 'second');"));
    // With k = 1 the partition has to be applied inside the neighbour search. Row c has the same
    // vector as a but lies in partition x; if it took the single place, the join with names would
    // find nothing. Within w, a is closer to [0.9, 0.1] than b, so the answer is "first".
    auto nearest = connection->query(
        "SELECT n.name FROM v JOIN names n ON n.id = v.id WHERE v.e MATCH ? AND k = ? AND v.ws = "
        "? ORDER BY v.distance",
        std::string_view("[0.9, 0.1]"),
        std::int64_t{1},
        std::string_view("w"));
    ASSERT_TRUE(nearest) << nearest.error().message;
    auto names = nearest->all_rows([](sqlite::Statement& row) { return row.text(0); });
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace vellaris::testing
