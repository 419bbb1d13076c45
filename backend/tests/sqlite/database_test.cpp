/*
 * Checks how the application database is opened: creation, connection settings, migration from
 * older versions, refusal of newer or foreign files, and concurrent opens. Fixtures are built with
 * hand-written SQL over a raw connection, then opened through `open_app_database`, and the outcome
 * is read back over another raw connection. The stored schema is compared as normalised text, so a
 * new file and a migrated one must both end up matching the same constant. A schema change
 * therefore needs that constant and the expected version updated together. The last test covers
 * how the file's path is derived from the data folder.
 */
#include "sqlite/database.hpp"

#include <cctype>
#include <latch>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::RawDatabase;
using testing::read_bytes;
using testing::TempDir;

// The schema at version 9 as SQLite stores it (IF NOT EXISTS dropped, added
// columns placed before the table constraints), with white space folded by
// `normalise`.
constexpr const char* EXPECTED_SCHEMA =
    "table agent_changes: CREATE TABLE agent_changes(workspace_id TEXT NOT NULL,id TEXT NOT "
    "NULL,chat_id TEXT NOT NULL,created_at INTEGER NOT NULL,kind TEXT NOT NULL CHECK(kind "
    "IN('create-note','create-folder','update-note','move-path')),path TEXT NOT "
    "NULL,previous_content TEXT,next_content TEXT,destination TEXT,undone_at "
    "INTEGER,created_directories TEXT,PRIMARY KEY(workspace_id,id))\n"
    "index agent_changes_recent: CREATE INDEX agent_changes_recent ON "
    "agent_changes(workspace_id,created_at DESC)\n"
    "table chat_history: CREATE TABLE chat_history(workspace_id TEXT NOT NULL,kind TEXT NOT NULL "
    "CHECK(kind IN('chat','ask')),id TEXT NOT NULL,title TEXT NOT NULL,created REAL NOT "
    "NULL,payload_json TEXT NOT NULL,preview_json TEXT NOT NULL,PRIMARY "
    "KEY(workspace_id,kind,id))\n"
    "table chat_history_ask_migrations: CREATE TABLE chat_history_ask_migrations(workspace_id "
    "TEXT NOT NULL,source_id TEXT NOT NULL,destination_id TEXT NOT NULL,source_hash TEXT NOT "
    "NULL,PRIMARY KEY(workspace_id,source_id),UNIQUE(workspace_id,destination_id))\n"
    "table chat_history_imports: CREATE TABLE chat_history_imports(workspace_id TEXT PRIMARY KEY "
    "NOT NULL,source_hash TEXT NOT NULL,cleared INTEGER NOT NULL DEFAULT 0 CHECK(cleared "
    "IN(0,1)))\n"
    "index chat_history_list: CREATE INDEX chat_history_list ON chat_history(workspace_id,kind,"
    "created DESC)\n"
    "table folder_configs: CREATE TABLE folder_configs(workspace_id TEXT NOT NULL,id TEXT NOT "
    "NULL,config_json TEXT NOT NULL,PRIMARY KEY(workspace_id,id))\n"
    "table heading_index_notes: CREATE TABLE heading_index_notes(workspace_id TEXT NOT "
    "NULL,note_path TEXT NOT NULL,modified_secs INTEGER NOT NULL,modified_nanos INTEGER NOT "
    "NULL,byte_size INTEGER NOT NULL,PRIMARY KEY(workspace_id,note_path),FOREIGN "
    "KEY(workspace_id)REFERENCES workspaces(id)ON DELETE CASCADE)\n"
    "table inbox_state: CREATE TABLE inbox_state(workspace_id TEXT PRIMARY KEY NOT "
    "NULL,max_inbox_number INTEGER NOT NULL)\n"
    "table inline_rewrites: CREATE TABLE inline_rewrites(workspace_id TEXT NOT NULL,id TEXT NOT "
    "NULL,file_id TEXT NOT NULL,original_markdown TEXT NOT NULL,rewritten_markdown TEXT NOT "
    "NULL,prompt TEXT NOT NULL,range_from INTEGER NOT NULL,range_to INTEGER NOT NULL,created_at "
    "INTEGER NOT NULL,status TEXT NOT NULL CHECK(status = 'pending'),PRIMARY "
    "KEY(workspace_id,id),UNIQUE(workspace_id,file_id))\n"
    "table note_headings: CREATE TABLE note_headings(workspace_id TEXT NOT NULL,note_path TEXT "
    "NOT NULL,ordinal INTEGER NOT NULL,text TEXT NOT NULL,level INTEGER NOT NULL CHECK(level "
    "BETWEEN 1 AND 6),anchor TEXT NOT NULL,PRIMARY "
    "KEY(workspace_id,note_path,ordinal),UNIQUE(workspace_id,note_path,anchor),FOREIGN "
    "KEY(workspace_id,note_path)REFERENCES heading_index_notes(workspace_id,note_path)ON "
    "DELETE CASCADE)\n"
    "table search_documents: CREATE TABLE search_documents(workspace_id TEXT NOT NULL,root TEXT "
    "NOT NULL,path TEXT NOT NULL,modified_secs INTEGER NOT NULL,modified_nanos INTEGER NOT "
    "NULL,byte_size INTEGER NOT NULL,body TEXT NOT NULL,word_count INTEGER NOT NULL DEFAULT "
    "0,char_count INTEGER NOT NULL DEFAULT 0,line_count INTEGER NOT NULL DEFAULT "
    "0,reading_time_secs INTEGER NOT NULL DEFAULT 0,frontmatter TEXT NOT NULL DEFAULT '',PRIMARY "
    "KEY(workspace_id,root,path))\n"
    "table workspace_properties: CREATE TABLE workspace_properties(workspace_id TEXT NOT NULL,id "
    "TEXT NOT NULL,type TEXT NOT NULL,values_json TEXT,description TEXT,PRIMARY "
    "KEY(workspace_id,id))\n"
    "table workspaces: CREATE TABLE workspaces(id TEXT PRIMARY KEY NOT NULL,path TEXT NOT NULL "
    "UNIQUE)\n";

// Migration steps 1 to 8 written out by hand, to make files of earlier versions.
const char* const FIXTURE_STEPS[] = {
    "CREATE TABLE IF NOT EXISTS workspaces(id TEXT PRIMARY KEY NOT NULL,path TEXT NOT NULL "
    "UNIQUE);"
    "CREATE TABLE IF NOT EXISTS heading_index_notes(workspace_id TEXT NOT NULL,note_path TEXT "
    "NOT NULL,modified_secs INTEGER NOT NULL,modified_nanos INTEGER NOT NULL,byte_size INTEGER "
    "NOT NULL,PRIMARY KEY(workspace_id,note_path),FOREIGN KEY(workspace_id) REFERENCES "
    "workspaces(id) ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS note_headings(workspace_id TEXT NOT NULL,note_path TEXT NOT "
    "NULL,ordinal INTEGER NOT NULL,text TEXT NOT NULL,level INTEGER NOT NULL CHECK(level BETWEEN "
    "1 AND 6),anchor TEXT NOT NULL,PRIMARY KEY(workspace_id,note_path,ordinal),"
    "UNIQUE(workspace_id,note_path,anchor),FOREIGN KEY(workspace_id,note_path) REFERENCES "
    "heading_index_notes(workspace_id,note_path) ON DELETE CASCADE);",

    "CREATE TABLE IF NOT EXISTS chat_history(workspace_id TEXT NOT NULL,kind TEXT NOT NULL "
    "CHECK(kind IN('chat','ask')),id TEXT NOT NULL,title TEXT NOT NULL,created REAL NOT "
    "NULL,payload_json TEXT NOT NULL,preview_json TEXT NOT NULL,PRIMARY "
    "KEY(workspace_id,kind,id));"
    "CREATE INDEX IF NOT EXISTS chat_history_list ON chat_history(workspace_id,kind,created "
    "DESC);"
    "CREATE TABLE IF NOT EXISTS chat_history_imports(workspace_id TEXT PRIMARY KEY NOT "
    "NULL,source_hash TEXT NOT NULL,cleared INTEGER NOT NULL DEFAULT 0 CHECK(cleared IN(0,1)));",

    "CREATE TABLE search_documents(workspace_id TEXT NOT NULL,root TEXT NOT NULL,path TEXT NOT "
    "NULL,modified_secs INTEGER NOT NULL,modified_nanos INTEGER NOT NULL,byte_size INTEGER NOT "
    "NULL,body TEXT NOT NULL,PRIMARY KEY(workspace_id,root,path));",

    "ALTER TABLE search_documents ADD COLUMN word_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE search_documents ADD COLUMN char_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE search_documents ADD COLUMN line_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE search_documents ADD COLUMN reading_time_secs INTEGER NOT NULL DEFAULT 0;",

    "ALTER TABLE search_documents ADD COLUMN frontmatter TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE workspace_properties(workspace_id TEXT NOT NULL,id TEXT NOT NULL,type TEXT NOT "
    "NULL,values_json TEXT,description TEXT,PRIMARY KEY(workspace_id,id));",

    "CREATE TABLE agent_changes(workspace_id TEXT NOT NULL,id TEXT NOT NULL,chat_id TEXT NOT "
    "NULL,created_at INTEGER NOT NULL,kind TEXT NOT NULL CHECK(kind "
    "IN('create-note','create-folder','update-note','move-path')),path TEXT NOT "
    "NULL,previous_content TEXT,next_content TEXT,destination TEXT,undone_at INTEGER,PRIMARY "
    "KEY(workspace_id,id));"
    "CREATE INDEX agent_changes_recent ON agent_changes(workspace_id,created_at DESC);",

    "ALTER TABLE agent_changes ADD COLUMN created_directories TEXT;",

    "CREATE TABLE folder_configs(workspace_id TEXT NOT NULL,id TEXT NOT NULL,config_json TEXT NOT "
    "NULL,PRIMARY KEY(workspace_id,id));"
    "CREATE TABLE inbox_state(workspace_id TEXT PRIMARY KEY NOT NULL,max_inbox_number INTEGER NOT "
    "NULL);"
    "CREATE TABLE inline_rewrites(workspace_id TEXT NOT NULL,id TEXT NOT NULL,file_id TEXT NOT "
    "NULL,original_markdown TEXT NOT NULL,rewritten_markdown TEXT NOT NULL,prompt TEXT NOT "
    "NULL,range_from INTEGER NOT NULL,range_to INTEGER NOT NULL,created_at INTEGER NOT "
    "NULL,status TEXT NOT NULL CHECK(status = 'pending'),PRIMARY "
    "KEY(workspace_id,id),UNIQUE(workspace_id,file_id));",
};

// Folds white space so that texts that differ only in it compare equal.
std::string normalise(std::string_view sql) {
    // Next to these characters a space carries no meaning in SQL, so it is dropped there
    // altogether.
    const auto tight = [](char c) {
        return c == '(' || c == ')' || c == ',';
    };
    std::string out;
    // A run of white space is remembered here and written as at most one space once the next
    // visible character is known. Trailing white space thus disappears, as no character follows
    // it.
    bool pending_space = false;
    for (const char c : sql) {
        // The cast is needed because `isspace` is undefined for negative values, which a plain
        // char can hold.
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            pending_space = true;
            continue;
        }
        // Leading space is dropped because `out` is still empty. As an example, "KEY(a, b)
        // REFERENCES t (id)" becomes "KEY(a,b)REFERENCES t(id)": the spaces after the comma, after
        // the closing bracket and before the opening one go, and the one between REFERENCES and t
        // stays. Text inside SQL string literals is folded in the same way.
        if (pending_space && !out.empty() && !tight(out.back()) && !tight(c)) {
            out += ' ';
        }
        pending_space = false;
        out += c;
    }
    return out;
}

// Returns one "type name: sql" line per table or index, in the format of `EXPECTED_SCHEMA`.
std::string schema_of(const std::filesystem::path& path) {
    RawDatabase database(path);
    sqlite3_stmt* statement = nullptr;
    // The name filter leaves out SQLite's internal entries. The automatic indexes behind PRIMARY
    // KEY and UNIQUE have a NULL `sql` column, which the conversion to text below could not take.
    // Sorting by name makes the result independent of the order in which migration steps created
    // things, so tables and indexes are mixed in the expected text too.
    sqlite3_prepare_v2(database.handle(),
                       "SELECT type,name,sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                       "ORDER BY name",
                       -1,
                       &statement,
                       nullptr);
    std::string out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        out += ' ';
        out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        out += ": ";
        // The column text belongs to the statement and is valid until the next step, so it is
        // copied into `out` straight away.
        out += normalise(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
        out += '\n';
    }
    sqlite3_finalize(statement);
    return out;
}

std::string user_version(const std::filesystem::path& path) {
    // `rows` ends the row with a line break, hence the "9\n" in the expectations.
    return RawDatabase(path).rows("PRAGMA user_version");
}

// A file at `version` made by the hand-written steps, plus `extra` SQL.
std::filesystem::path make_fixture(const TempDir& dir, int version, const std::string& extra = {}) {
    auto path = dir.path() / "vellaris.sqlite";
    RawDatabase database(path);
    std::string sql;
    // Steps count from 1 and the array from 0. Version 4 applies elements 0 to 3, while 0 and
    // negative versions apply none and leave just what `extra` creates. The bound of 8 keeps the
    // index inside the array for higher versions.
    for (int step = 1; step <= version && step <= 8; ++step) {
        sql += FIXTURE_STEPS[step - 1];
    }
    // `extra` comes after the steps so that it can insert into the tables they make, or add a
    // table that a later step will collide with. The version is stamped explicitly because
    // creating tables does not change `user_version`.
    database.exec(sql + extra + "PRAGMA user_version=" + std::to_string(version) + ";");
    return path;
}

TEST(OpenAppDatabase, CreatesTheFolderAndAFreshFileAtVersionNine) {
    TempDir dir;
    // Two folder levels are missing, so the parents have to be created recursively before SQLite
    // can create the file.
    const auto path = dir.path() / "not" / "yet" / "vellaris.sqlite";
    auto connection = open_app_database(path);
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    // An open transaction left over from the migration would keep the write lock and make the
    // caller's own BEGIN fail.
    EXPECT_FALSE(connection->in_transaction());
    EXPECT_EQ(user_version(path), "9\n");
    EXPECT_EQ(schema_of(path), EXPECTED_SCHEMA);
}

TEST(OpenAppDatabase, SetsUpEveryConnection) {
    TempDir dir;
    const auto path = dir.path() / "vellaris.sqlite";
    ASSERT_TRUE(open_app_database(path).has_value());
    // The second open finds version 9: the settings must not depend on migrating.
    auto connection = open_app_database(path);
    ASSERT_TRUE(connection.has_value());
    // Apart from the journal mode, these settings belong to the connection and are not stored in
    // the file. They must be read through the opened handle, since a second connection would
    // report its own values.
    const std::pair<const char*, const char*> pragmas[] = {
        {"busy_timeout", "5000"},
        {"foreign_keys", "1"},
        {"journal_mode", "wal"},
        {"synchronous", "2"},
        {"trusted_schema", "0"},
    };
    for (const auto& [pragma, want] : pragmas) {
        SCOPED_TRACE(pragma);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(connection->handle(),
                                     (std::string("PRAGMA ") + pragma).c_str(),
                                     -1,
                                     &statement,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        // SQLite converts the integer settings to text on request, so numbers and "wal" can be
        // compared in the same way.
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), want);
        sqlite3_finalize(statement);
    }
    int defensive = -1;
    // Passing -1 leaves the setting as it is and just writes its current state to `defensive`. The
    // variable starts at -1 so that a call that fails cannot pass for either state.
    sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, 1);
}

TEST(OpenAppDatabase, MigratesOlderFilesAndKeepsTheirRows) {
    struct Case {
        int version;
        std::string extra;  // fixture rows
        std::string query;  // run after migrating
        std::string want;
    };
    // Version 0 starts with a hand-made registry whose row must survive step 1. Version -3 shows
    // that a negative version is migrated from the start like an empty file. At version 4 the row
    // goes in with `modified_secs` 100 and comes out with -1, while its other values stay and the
    // new `frontmatter` column holds its empty default. Version 8 carries folder settings and an
    // inbox number across the last step.
    const Case cases[] = {
        {0,
         // Step 1 says IF NOT EXISTS, so a registry that is already there stays.
         "CREATE TABLE workspaces(id TEXT PRIMARY KEY NOT NULL,path TEXT NOT NULL UNIQUE);"
         "INSERT INTO workspaces VALUES('w1','/notes');",
         "SELECT id,path FROM workspaces",
         "w1|/notes\n"},
        {-3, "", "SELECT count(*) FROM folder_configs", "0\n"},
        {4,
         "INSERT INTO search_documents(workspace_id,root,path,modified_secs,modified_nanos,"
         "byte_size,body,word_count) VALUES('w','/r','a.md',100,5,7,'body text',2);",
         "SELECT path,modified_secs,modified_nanos,byte_size,body,word_count,"
         "quote(frontmatter) FROM search_documents",
         "a.md|-1|5|7|body text|2|''\n"},
        {8,
         "INSERT INTO folder_configs VALUES('w','Projects','{\"pinned\":true}');"
         "INSERT INTO inbox_state VALUES('w',12);",
         "SELECT id,config_json,(SELECT max_inbox_number FROM inbox_state) FROM folder_configs",
         "Projects|{\"pinned\":true}|12\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TempDir dir;
        // Each case has its own folder, as the fixture's file name is fixed.
        const auto path = make_fixture(dir, c.version, c.extra);
        auto connection = open_app_database(path);
        ASSERT_TRUE(connection.has_value()) << connection.error().message;
        EXPECT_FALSE(connection->in_transaction());
        EXPECT_EQ(user_version(path), "9\n");
        // A migrated file must not differ from a new one, including the order of columns that
        // older versions gained through ALTER TABLE.
        EXPECT_EQ(schema_of(path), EXPECTED_SCHEMA);
        // Read over a second connection while the first is still open, so the query sees just what
        // the migration has committed.
        EXPECT_EQ(RawDatabase(path).rows(c.query), c.want);
    }
}

TEST(OpenAppDatabase, AFailedMigrationLeavesTheFileAtItsVersionWithNoStepApplied) {
    struct Case {
        int version;
        std::string extra;
        std::string error;
        std::string absent;  // a table that an earlier step of the same run creates
    };
    // Each case plants a table with a name that a pending step wants to create. From version 5,
    // step 6 creates `agent_changes` and step 7 adds a column to it before step 8 meets the
    // planted `inbox_state`. The failure thus comes after earlier steps have already done work
    // that must be undone.
    const Case cases[] = {
        {2,
         "CREATE TABLE search_documents(x);",
         "table search_documents already exists",
         "chat_history_ask_migrations"},
        {5, "CREATE TABLE inbox_state(x);", "table inbox_state already exists", "agent_changes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TempDir dir;
        const auto path = make_fixture(dir, c.version, c.extra);
        // Taken before the open and including the planted table, so the later comparison detects
        // both leftovers of the failed run and anything it removed.
        const std::string schema_before = schema_of(path);
        auto connection = open_app_database(path);
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error().message, c.error);
        // The version must stay at its old value too. If it had moved on with the steps undone,
        // the next open would skip them.
        EXPECT_EQ(user_version(path), std::to_string(c.version) + "\n");
        EXPECT_EQ(schema_of(path), schema_before);
        EXPECT_EQ(RawDatabase(path).rows("SELECT count(*) FROM sqlite_master WHERE name='" +
                                         c.absent + "'"),
                  "0\n");
    }
}

TEST(OpenAppDatabase, RefusesANewerFileAndLeavesItAsItWas) {
    // 10 is the first version above the supported 9, and 2147483647 is the largest value the
    // signed 32-bit `user_version` can hold.
    for (const int version : {10, 2147483647}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const auto path = dir.path() / "vellaris.sqlite";
        {
            // A newer program's file is already in WAL mode, as every connection sets it.
            RawDatabase database(path);
            // The block closes this connection before the bytes are read. Closing the last
            // connection moves the write-ahead log into the main file, so the snapshot below
            // contains the table and the version.
            database.exec("PRAGMA journal_mode=WAL; CREATE TABLE future(x); INSERT INTO future "
                          "VALUES(1); PRAGMA user_version=" +
                          std::to_string(version) + ";");
        }
        const std::string before = read_bytes(path);
        auto connection = open_app_database(path);
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error().message,
                  "application database schema " + std::to_string(version) +
                      " is newer than supported 9");
        // Comparing the whole file catches changes that leave schema and version alone, such as a
        // rewritten header. It runs before `user_version` opens the file once more.
        EXPECT_EQ(read_bytes(path), before);
        EXPECT_EQ(user_version(path), std::to_string(version) + "\n");
    }
}

TEST(OpenAppDatabase, AnswersSqlitesTextForAFileThatIsNotADatabaseAndKeepsIt) {
    TempDir dir;
    const std::string content(4096, 'x');
    // The file has to have content, because SQLite accepts an empty one as a new database. The
    // text here is 15 + 4096 = 4111 bytes and does not begin with SQLite's header.
    const auto path = dir.write("vellaris.sqlite", "not a database\n" + content);
    auto connection = open_app_database(path);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().message, "file is not a database");
    EXPECT_EQ(read_bytes(path), "not a database\n" + content);
}

TEST(OpenAppDatabase, AnswersThePlatformTextWhenTheFolderCannotBeMade) {
    TempDir dir;
    dir.write("file", "x");
    // "file" is a regular file, so no folder can be created beneath it. The system reports
    // ENOTDIR, which is 20 on Linux, and the expected text carries both the message and that
    // number.
    auto connection = open_app_database(dir.path() / "file" / "sub" / "vellaris.sqlite");
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().message, "Not a directory (os error 20)");
}

TEST(OpenAppDatabase, ACurrentFileOpensWithoutTakingTheWriteLock) {
    TempDir dir;
    const auto path = dir.path() / "vellaris.sqlite";
    ASSERT_TRUE(open_app_database(path).has_value());
    RawDatabase writer(path);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until the rollback. In WAL mode
    // other connections can still read, which is all that finding the version at 9 requires.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO inbox_state VALUES('w',1);");
    // A migration would wait for the lock and fail after the busy timeout.
    auto connection = open_app_database(path);
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    writer.exec("ROLLBACK");
}

TEST(OpenAppDatabase, DeletingAWorkspaceCascadesToItsHeadingIndex) {
    TempDir dir;
    auto connection = open_app_database(dir.path() / "vellaris.sqlite");
    ASSERT_TRUE(connection.has_value());
    // Parents are inserted before children because the application's connection enforces foreign
    // keys. Deleting 'w1' removes its `heading_index_notes` row, and that deletion in turn removes
    // the `note_headings` row, which refers to the note and not to the workspace. The rows of 'w2'
    // show that the cascade stays within one workspace.
    ASSERT_TRUE(connection
                    ->execute("INSERT INTO workspaces VALUES('w1','/a'),('w2','/b');"
                              "INSERT INTO heading_index_notes VALUES('w1','n.md',1,0,3),"
                              "('w2','n.md',1,0,3);"
                              "INSERT INTO note_headings VALUES('w1','n.md',0,'T',1,'t'),"
                              "('w2','n.md',0,'T',1,'t');"
                              "DELETE FROM workspaces WHERE id='w1';")
                    .has_value());
    RawDatabase check(dir.path() / "vellaris.sqlite");
    EXPECT_EQ(check.rows("SELECT workspace_id FROM heading_index_notes"), "w2\n");
    EXPECT_EQ(check.rows("SELECT workspace_id FROM note_headings"), "w2\n");
}

TEST(OpenAppDatabase, ConcurrentOpensOfAnOldFileAllSucceedAndMigrateOnce) {
    // -1: no file yet. At 4, steps 5 to 9 add a column and create tables
    // without IF NOT EXISTS, so a second run of them would fail.
    for (const int version : {-1, 4}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const auto path = version < 0 ? dir.path() / "vellaris.sqlite" : make_fixture(dir, version);
        constexpr int THREADS = 8;
        // Holds the threads until all eight have arrived, so that their opens overlap as far as
        // possible.
        std::latch start(THREADS);
        // Sized in advance so that each thread writes its own element. No lock is needed, and the
        // vector must not be resized while the threads run.
        std::vector<std::string> answers(THREADS);
        std::vector<std::thread> threads;
        threads.reserve(THREADS);
        for (int i = 0; i < THREADS; ++i) {
            // `i` is captured by value because the loop goes on changing it. The other captures
            // are references, which stay valid because the threads are joined before the end of
            // this scope.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                auto connection = open_app_database(path);
                answers[static_cast<std::size_t>(i)] =
                    connection ? "ok" : connection.error().message;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (const auto& answer : answers) {
            // The answers are checked after the joins, on the test's own thread. A thread that ran
            // the steps a second time would show up here with SQLite's error text, such as a
            // duplicate column.
            EXPECT_EQ(answer, "ok");
        }
        EXPECT_EQ(user_version(path), "9\n");
        EXPECT_EQ(schema_of(path), EXPECTED_SCHEMA);
    }
}

TEST(AppDatabasePath, LiesInTheDataFolderAndIsRecordedOnce) {
    StateRegistry states;
    Runtime runtime(1, 1);
    NullEventSink events;
    // An empty data folder stands for a platform that could not name one, and gives an error
    // instead of a path relative to the working directory.
    AppContext none{states, runtime, events, {}};
    const auto unknown = app_database_path(none);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "unknown path");

    AppContext first{states, runtime, events, "/data/one"};
    AppContext second{states, runtime, events, "/data/two"};
    EXPECT_EQ(app_database_path(first).value(), "/data/one/vellaris.sqlite");
    // The test does not say which path was recorded, just that one exists and that asking with
    // another data folder does not replace it. It therefore also holds when a path was recorded
    // earlier in the same process.
    const auto recorded = recorded_app_database_path();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(app_database_path(second).value(), "/data/two/vellaris.sqlite");
    EXPECT_EQ(recorded_app_database_path(), recorded);
    // Working out the path must not touch the disk; folders are created when the database is
    // opened.
    EXPECT_FALSE(std::filesystem::exists("/data/one"));
    runtime.shutdown();
}

}  // namespace
}  // namespace vellaris::sqlite
