/*
 * Drives the `clear_workspace_state` command through the in-process dispatcher against a database
 * file in a temporary folder. Each test first fills ten tables with rows for two workspaces, so a
 * deletion that reaches too far shows up as a missing "w" or "v". The command's answer is compared
 * as text, and the tables are then read back over a separate raw connection. Beside the plain
 * deletion, the tests cover a deletion that fails halfway and a write lock held by another
 * connection.
 */
#include "sqlite/workspace_state/clear_workspace_state.hpp"

#include <fmt/format.h>

#include "sqlite/command_script.hpp"
#include "sqlite/database.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::InProcessApp;
using testing::RawDatabase;
using testing::TempDir;

// Rows for the workspaces "w" and "v" in every table that holds workspace data.
void fill(const std::filesystem::path& path) {
    // Opening through the application creates the schema that the inserts below rely on. The
    // returned connection is a temporary, so it is gone before the raw one opens. A failed
    // assertion leaves this helper, not the calling test.
    ASSERT_TRUE(open_app_database(path).has_value());
    RawDatabase database(path);
    std::string sql;
    for (const char* workspace : {"w", "v"}) {
        const std::string w = std::string("'") + workspace + "'";
        sql += "INSERT INTO folder_configs VALUES(" + w + ",'f','{}');";
        sql += "INSERT INTO inbox_state VALUES(" + w + ",3);";
        sql +=
            "INSERT INTO inline_rewrites VALUES(" + w + ",'r','n.md','a','b','p',0,1,2,'pending');";
        // The path column is UNIQUE, so each workspace gets its own: '/w' and '/v'. This row goes
        // in before the heading rows that refer to it by foreign key.
        sql += "INSERT INTO workspaces VALUES(" + w + ",'/" + workspace + "');";
        sql += "INSERT INTO heading_index_notes VALUES(" + w + ",'n.md',1,0,1);";
        sql += "INSERT INTO note_headings VALUES(" + w + ",'n.md',0,'T',1,'t');";
        sql += "INSERT INTO search_documents(workspace_id,root,path,modified_secs,modified_nanos,"
               "byte_size,body) VALUES(" +
               w + ",'/','n.md',1,0,1,'b');";
        sql += "INSERT INTO workspace_properties VALUES(" + w + ",'p','list',NULL,NULL);";
        sql += "INSERT INTO chat_history VALUES(" + w + ",'chat','c','t',1.0,'{}','{}');";
        sql += "INSERT INTO agent_changes(workspace_id,id,chat_id,created_at,kind,path) VALUES(" +
               w + ",'a','c',1,'create-note','n.md');";
    }
    database.exec(sql);
}

// Per table, the workspaces that have rows in it.
std::string holders(const std::filesystem::path& path) {
    RawDatabase database(path);
    std::string out;
    for (const char* table : {"folder_configs",
                              "inbox_state",
                              "inline_rewrites",
                              "workspaces",
                              "heading_index_notes",
                              "note_headings",
                              "search_documents",
                              "workspace_properties",
                              "chat_history",
                              "agent_changes"}) {
        const std::string column = std::string(table) == "workspaces" ? "id" : "workspace_id";
        // The inner query sorts, which makes the joined text predictable: "w" is inserted first,
        // yet the result reads "v,w". For `workspaces` the column is `id`, as that table has no
        // `workspace_id`.
        const std::string query = fmt::format(
            "SELECT group_concat({0}) FROM (SELECT {0} FROM {1} ORDER BY 1)", column, table);
        // Appended piece by piece: `":" + text` trips GCC 12's false -Wrestrict at -O3.
        out += table;
        out += ':';
        out += database.rows(query);
    }
    return out;
}

constexpr const char* ALL_ROWS = "folder_configs:v,w\ninbox_state:v,w\ninline_rewrites:v,w\n"
                                 "workspaces:v,w\nheading_index_notes:v,w\nnote_headings:v,w\n"
                                 "search_documents:v,w\nworkspace_properties:v,w\n"
                                 "chat_history:v,w\nagent_changes:v,w\n";

TEST(ClearWorkspaceState, EmptiesOnlyTheThreeStateTablesOfThatWorkspace) {
    TempDir data;
    const auto path = data.path() / "vellaris.sqlite";
    fill(path);
    InProcessApp app(data.path());
    // "W" and the empty id match no row, so both calls succeed and leave the tables full. The
    // first one also shows that ids are compared with regard to case.
    EXPECT_EQ(app.call_text("clear_workspace_state", R"({"workspaceId":"W"})"), "null");
    EXPECT_EQ(app.call_text("clear_workspace_state", R"({"workspaceId":""})"), "null");
    EXPECT_EQ(holders(path), ALL_ROWS);
    EXPECT_EQ(app.call_text("clear_workspace_state", R"({"workspaceId":"w"})"), "null");
    EXPECT_EQ(holders(path),
              "folder_configs:v\ninbox_state:v\ninline_rewrites:v\n"
              "workspaces:v,w\nheading_index_notes:v,w\nnote_headings:v,w\n"
              "search_documents:v,w\nworkspace_properties:v,w\n"
              "chat_history:v,w\nagent_changes:v,w\n");
    // Clearing again finds nothing left to delete and still answers null.
    EXPECT_EQ(app.call_text("clear_workspace_state", R"({"workspaceId":"w"})"), "null");
    EXPECT_EQ(app.call_text("clear_workspace_state", R"({"workspaceId":null})"),
              "error: invalid args `workspaceId` for command `clear_workspace_state`: invalid "
              "type: null, expected a string");
}

TEST(ClearWorkspaceState, AFailedDeletionRollsBackTheOthers) {
    TempDir data;
    const auto path = data.path() / "vellaris.sqlite";
    fill(path);
    // The last of the three deletions fails, after the first two have run.
    RawDatabase(path).exec("CREATE TRIGGER refuse BEFORE DELETE ON inline_rewrites BEGIN "
                           "SELECT RAISE(ABORT, 'refused by test'); END;");
    InProcessApp app(data.path());
    EXPECT_EQ(app.call_text("clear_workspace_state", R"({"workspaceId":"w"})"),
              "error: refused by test");
    // RAISE(ABORT) undoes just the statement that fired the trigger and keeps the transaction
    // open. Full tables therefore prove that the command itself rolled back the two deletions that
    // had succeeded.
    EXPECT_EQ(holders(path), ALL_ROWS);
}

TEST(ClearWorkspaceState, WaitsOutTheBusyTimeoutAndThenDeletesNothing) {
    TempDir data;
    const auto path = data.path() / "vellaris.sqlite";
    fill(path);
    RawDatabase writer(path);
    // The open write transaction blocks the command's deletions until its busy timeout runs out,
    // so this test takes as long as that timeout.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO inbox_state VALUES('x',1);");
    InProcessApp app(data.path());
    EXPECT_EQ(app.call_text("clear_workspace_state", R"({"workspaceId":"w"})"),
              "error: database is locked");
    // Drops the writer's uncommitted 'x' row as well, which would otherwise not belong in
    // `ALL_ROWS`.
    writer.exec("ROLLBACK");
    EXPECT_EQ(holders(path), ALL_ROWS);
}

}  // namespace
}  // namespace vellaris::sqlite
