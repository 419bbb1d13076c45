/*
 * Drives the agent change commands with JSON text and compares the exact replies, reading the
 * SQLite file directly where a reply cannot show what is stored. Small builders make the arguments
 * and the expected answers, and the fixture holds the clock still so that limits can be tested to
 * the millisecond. Two times matter: listing measures the window back from the clock, while
 * recording prunes by the new entry's own time. The order in which a test records its entries
 * therefore decides which ones survive. The last test uses the invoke program and the real time
 * instead.
 */
#include "sqlite/agent_changes/agent_changes.hpp"

#include <atomic>
#include <limits>

#include "sqlite/command_script.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::InProcessApp;
using testing::invoke_tool;
using testing::RawDatabase;
using testing::run_calls;
using testing::TempDir;

// Times below are written relative to this window, so the edge cases follow it if its length
// changes.
constexpr std::int64_t WINDOW = AGENT_CHANGE_RETENTION_MS;
constexpr std::int64_t NOW = 1'800'000'000'123;

// fixed_clock takes no arguments, so the time it reports is kept here, where a test can move it.
// Being atomic, it can be read by another thread while a test changes it.
std::atomic<std::int64_t> g_fixed_ms{NOW};

std::chrono::system_clock::time_point fixed_clock() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(g_fixed_ms.load()));
}

/// In-process calls with the clock held at `NOW` (or where a test moves it).
class AgentChanges : public ::testing::Test {
protected:
    void SetUp() override {
        // The value outlives a fixture, so a time moved by one test would otherwise carry over
        // into the next.
        g_fixed_ms = NOW;
        set_agent_change_clock(fixed_clock);
    }
    // The clock is set outside the fixture and would stay in force for later tests if it were not
    // cleared.
    void TearDown() override { set_agent_change_clock(nullptr); }

    std::filesystem::path database() const { return m_data.path() / "vellaris.sqlite"; }

    // Declared before the app because the app is built from its path. Members are destroyed in
    // reverse order, so the app is gone before the folder is.
    TempDir m_data;
    InProcessApp m_app{m_data.path()};
};

// The rest is pasted in before the closing brace and so has to start with a comma: passing
// ,"undoneAt":3 adds that field after path. Nothing is escaped or checked, which lets tests repeat
// a key or give a wrong type.
std::string entry(const std::string& id, std::int64_t created_at, const std::string& rest = "") {
    return R"({"id":")" + id + R"(","chatId":"c","createdAt":)" + std::to_string(created_at) +
           R"(,"kind":"create-note","path":"a.md")" + rest + "}";
}

std::string record(const std::string& workspace, const std::string& change) {
    return R"({"workspaceId":")" + workspace + R"(","change":)" + change + "}";
}

std::string
answer(const std::string& id, std::int64_t created_at, const std::string& undone_at = "null") {
    // Replies are compared as text, so field order counts and absent fields must appear as null.
    // The undone time is given as JSON text, either null or a number.
    return R"({"id":")" + id + R"(","chatId":"c","createdAt":)" + std::to_string(created_at) +
           R"(,"kind":"create-note","path":"a.md","previousContent":null,"nextContent":null,)"
           R"("destination":null,"createdDirectories":null,"undoneAt":)" +
           undone_at + "}";
}

std::string list(const std::string& workspace, std::int64_t limit = 50) {
    return R"({"workspaceId":")" + workspace + R"(","limit":)" + std::to_string(limit) + "}";
}

// Puts a space after each id, the last included, so two entries read "later edge " and an empty
// list reads as an empty string. A failed call is turned into text as well, so that one comparison
// covers both outcomes.
std::string ids(InProcessApp& app, const std::string& workspace, std::int64_t limit = 50) {
    auto listed = app.call("list_recent_agent_changes", list(workspace, limit));
    if (!listed) {
        return "error: " + listed.error().message;
    }
    std::string out;
    for (const auto& item : *listed) {
        out += item["id"].get<std::string>() + " ";
    }
    return out;
}

TEST(AgentChangeCutOff, HoldsAtTheSmallestValueInsteadOfOverflowing) {
    constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
    // LOWEST + WINDOW is the last time whose cut-off can be computed exactly. One millisecond less
    // would fall below the 64-bit range, and the answer stays at LOWEST.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {NOW, NOW - WINDOW},
        {0, -WINDOW},
        {LOWEST + WINDOW, LOWEST},
        {LOWEST + WINDOW - 1, LOWEST},
        {LOWEST, LOWEST},
        {std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max() - WINDOW},
    };
    for (const auto& [created_at, want] : cases) {
        EXPECT_EQ(agent_change_cut_off(created_at), want) << created_at;
    }
}

TEST_F(AgentChanges, TheListReachesBackExactlyTheWindowByTheClock) {
    // Newest first, so that no recording prunes the older ones.
    run_calls(m_app,
              {
                  {"record_agent_change", record("w", entry("later", NOW)), answer("later", NOW)},
                  {"record_agent_change",
                   record("w", entry("edge", NOW - WINDOW)),
                   answer("edge", NOW - WINDOW)},
                  {"record_agent_change",
                   record("w", entry("older", NOW - WINDOW - 1)),
                   answer("older", NOW - WINDOW - 1)},
              });
    // An entry exactly one window old is still listed, and one that is a millisecond older is not.
    EXPECT_EQ(ids(m_app, "w"), "later edge ");
    // A limit of 0 is accepted and gives an empty list, not an error.
    EXPECT_EQ(ids(m_app, "w", 0), "");
    // The old entry is still there to read until a recording prunes it.
    EXPECT_EQ(m_app.call_text("get_agent_change", R"({"workspaceId":"w","id":"older"})"),
              answer("older", NOW - WINDOW - 1));
    // Moving the clock by one millisecond puts the cut-off at NOW + 1 - WINDOW, just above the
    // time of "edge", which drops out without anything being recorded.
    g_fixed_ms = NOW + 1;
    EXPECT_EQ(ids(m_app, "w"), "later ");
    // This is a time before the epoch, which the list reports as an error instead of computing
    // with it.
    g_fixed_ms = -1;
    EXPECT_EQ(ids(m_app, "w"), "error: second time provided was later than self");
}

TEST_F(AgentChanges, RecordingPrunesRelativeToTheEntrysOwnTime) {
    const std::int64_t t = NOW + 10 * WINDOW;  // far in the future of the clock
    // Times go down from one entry to the next, so each cut-off lies below what is already stored
    // and nothing is pruned yet. "kept" is at NOW + 9 windows, "gone" one millisecond before it.
    for (const auto& [id, at] : {std::pair{"kept", t - WINDOW},
                                 std::pair{"gone", t - WINDOW - 1},
                                 std::pair{"recent", NOW},
                                 std::pair{"undone", NOW - 1}}) {
        ASSERT_EQ(m_app.call_text("record_agent_change", record("w", entry(id, at))),
                  answer(id, at));
    }
    // Time 0 is far below the coming cut-off, so this entry survives only if pruning stays within
    // the workspace being recorded to.
    ASSERT_EQ(m_app.call_text("record_agent_change", record("other", entry("x", 0))),
              answer("x", 0));
    ASSERT_EQ(m_app.call_text("mark_agent_change_undone",
                              R"({"workspaceId":"w","id":"undone","undoneAt":7})"),
              "true");
    // The cut-off is now t - WINDOW. "kept" lies exactly on it and stays, while "gone" is one
    // millisecond too old. "recent" goes as well although the clock still reads NOW, which shows
    // that the clock plays no part in pruning.
    ASSERT_EQ(m_app.call_text("record_agent_change", record("w", entry("future", t))),
              answer("future", t));
    // Open and undone entries go alike; other workspaces are untouched.
    EXPECT_EQ(
        RawDatabase(database()).rows("SELECT workspace_id,id FROM agent_changes ORDER BY 1,2"),
        "other|x\nw|future\nw|kept\n");
}

TEST_F(AgentChanges, TheListIsNewestFirstCappedAndPerWorkspace) {
    // The entries are one millisecond apart, from NOW - 60 for e0 to NOW - 1 for e59, so their
    // order is certain.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(m_app.call_text("record_agent_change",
                                  record("w", entry("e" + std::to_string(i), NOW - 60 + i))),
                  answer("e" + std::to_string(i), NOW - 60 + i));
    }
    // The same id is accepted in a second workspace, because ids are unique per workspace.
    ASSERT_EQ(m_app.call_text("record_agent_change", record("v", entry("e59", NOW))),
              answer("e59", NOW));
    auto listed = m_app.call("list_recent_agent_changes", list("w", 500));
    ASSERT_TRUE(listed);
    // 500 were asked for and 60 exist, so the 50 is a cap of the command itself. With the newest
    // first, the list runs from e59 down to e10.
    ASSERT_EQ(listed->size(), 50U);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ((*listed)[i]["id"], "e" + std::to_string(59 - i));
    }
    EXPECT_EQ(ids(m_app, "w", 3), "e59 e58 e57 ");
    // 4294967295 is the largest limit accepted; values beyond it are refused as arguments.
    EXPECT_EQ(ids(m_app, "v", 4294967295), "e59 ");
    EXPECT_EQ(ids(m_app, "none"), "");
}

TEST_F(AgentChanges, UndoneEntriesLeaveTheListAndKeepTheirFirstTime) {
    // The rows depend on those before them. "u" is recorded as already undone, so marking it again
    // answers false and keeps 3. "o" takes -4, since a negative time is still a mark, and a later
    // 9 changes nothing. Workspace v has no such id, so marking there gives false and reading
    // gives null. With both entries undone, the list is empty although both can still be fetched.
    run_calls(
        m_app,
        {
            {"record_agent_change",
             record("w", entry("u", NOW, R"(,"undoneAt":3)")),
             answer("u", NOW, "3")},
            {"record_agent_change", record("w", entry("o", NOW)), answer("o", NOW)},
            {"get_agent_change", R"({"workspaceId":"w","id":"u"})", answer("u", NOW, "3")},
            {"mark_agent_change_undone", R"({"workspaceId":"w","id":"u","undoneAt":9})", "false"},
            {"mark_agent_change_undone", R"({"workspaceId":"w","id":"o","undoneAt":-4})", "true"},
            {"mark_agent_change_undone", R"({"workspaceId":"w","id":"o","undoneAt":9})", "false"},
            {"mark_agent_change_undone", R"({"workspaceId":"v","id":"o","undoneAt":9})", "false"},
            {"get_agent_change", R"({"workspaceId":"w","id":"o"})", answer("o", NOW, "-4")},
            {"get_agent_change", R"({"workspaceId":"v","id":"o"})", "null"},
            {"list_recent_agent_changes", list("w"), "[]"},
        });
}

TEST_F(AgentChanges, AFailedRecordingUndoesItsPruningToo) {
    // Kept by the second recording, pruned by any at NOW.
    const std::int64_t old = NOW - WINDOW - 1;
    ASSERT_EQ(m_app.call_text("record_agent_change", record("w", entry("old", old))),
              answer("old", old));
    // The cut-off for this recording is NOW - 2 * WINDOW, well below "old", so both entries are in
    // place before the failures.
    ASSERT_EQ(m_app.call_text("record_agent_change", record("w", entry("e", NOW - WINDOW))),
              answer("e", NOW - WINDOW));
    // The first two recordings are at NOW in workspace w, where the cut-off NOW - WINDOW would
    // remove "old". One breaks the uniqueness rule and the other the list of allowed kinds. The
    // last one succeeds, but in workspace v, where it cannot touch the rows of w.
    run_calls(
        m_app,
        {
            {"record_agent_change",
             record("w", entry("e", NOW, R"(,"nextContent":"changed")")),
             "error: UNIQUE constraint failed: agent_changes.workspace_id, agent_changes.id"},
            {"record_agent_change",
             record("w",
                    R"({"id":"n","chatId":"c","createdAt":)" + std::to_string(NOW) +
                        R"(,"kind":"delete-note","path":"a.md"})"),
             "error: CHECK constraint failed: kind IN "
             "('create-note','create-folder','update-note','move-path')"},
            {"get_agent_change", R"({"workspaceId":"w","id":"e"})", answer("e", NOW - WINDOW)},
            {"record_agent_change", record("v", entry("e", NOW)), answer("e", NOW)},
        });
    // "old" is still there, so neither refused recording left its pruning behind.
    EXPECT_EQ(
        RawDatabase(database()).rows("SELECT workspace_id,id FROM agent_changes ORDER BY 1,2"),
        "v|e\nw|e\nw|old\n");
}

TEST_F(AgentChanges, StoredRowsThatCannotBeReadFailWithTheColumnPosition) {
    ASSERT_EQ(m_app.call_text("record_agent_change", record("w", entry("a", NOW))),
              answer("a", NOW));
    // "b" is the row that gets damaged; "a" stays intact to show that other rows can still be
    // read.
    ASSERT_EQ(m_app.call_text("record_agent_change", record("w", entry("b", NOW))),
              answer("b", NOW));
    struct Case {
        const char* set;
        const char* want;
    };
    // Positions count from 0 in the order of the reply's fields, so id is 0, createdAt is 2 and
    // createdDirectories is 8. A list of directories has to be valid JSON, an array, and made of
    // strings, and failing at any of the three gives the same message.
    const Case cases[] = {
        {"created_directories='{\"a\":1}'",
         "column 8 `created_directories` does not hold a JSON array of strings"},
        {"created_directories='[1]'",
         "column 8 `created_directories` does not hold a JSON array of strings"},
        {"created_directories='not json'",
         "column 8 `created_directories` does not hold a JSON array of strings"},
        {"path=X'41'", "column 4 `path` holds a blob, expected text"},
        {"created_at='x'", "column 2 `created_at` holds text, expected an integer"},
        {"previous_content=X'41'",
         "column 5 `previous_content` holds a blob, expected text or NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        RawDatabase raw(database());
        // Copies the good row aside so that it can be put back after the damage.
        raw.exec("DROP TABLE IF EXISTS saved; CREATE TABLE saved AS SELECT * FROM agent_changes "
                 "WHERE id='b'");
        // X'41' is a blob literal, which SQLite stores as a blob even in a text column. Likewise
        // the text 'x' cannot be converted and stays text in the integer column, so the wrong
        // types do reach the reader.
        raw.exec(std::string("UPDATE agent_changes SET ") + c.set + " WHERE id='b'");
        const std::string want = std::string("error: ") + c.want;
        // One unreadable row fails the whole list instead of being left out, while fetching the
        // other row by its id still works.
        run_calls(m_app,
                  {
                      {"get_agent_change", R"({"workspaceId":"w","id":"b"})", want},
                      {"list_recent_agent_changes", list("w"), want},
                      {"get_agent_change", R"({"workspaceId":"w","id":"a"})", answer("a", NOW)},
                  });
        // The damaged row must go first, because the restored one has the same workspace and id.
        raw.exec("DELETE FROM agent_changes WHERE id='b'; INSERT INTO agent_changes SELECT * FROM "
                 "saved");
    }
}

TEST_F(AgentChanges, MalformedArgumentsAreRefusedBeforeTheDatabaseOpens) {
    const std::string change = "error: invalid args `change` for command `record_agent_change`: ";
    // The limit is an unsigned 32-bit number, and the two values tried, -1 and 4294967296, are the
    // nearest ones outside its range.
    const std::string limit =
        "error: invalid args `limit` for command `list_recent_agent_changes`: ";
    // A number written with a fraction or an exponent counts as floating point, so 1e3 is refused
    // even though it is whole. 9223372036854775808 is one more than a signed 64-bit integer can
    // hold. Unknown keys are ignored and names are case-sensitive: "Path" does not replace or
    // repeat "path", so that row is recorded as usual. A key given twice, on the other hand, is an
    // error.
    run_calls(
        m_app,
        {
            {"record_agent_change",
             record("w", R"("e1")"),
             change + R"(invalid type: string "e1", expected struct AgentChange)"},
            {"record_agent_change",
             record("w", "5"),
             change + "invalid type: integer `5`, expected struct AgentChange"},
            {"record_agent_change",
             record("w", entry("a", 0, R"(,"id":"b")")),
             change + "duplicate field `id`"},
            {"record_agent_change",
             record("w", R"({"id":"a","chatId":"c","createdAt":1,"kind":"create-note"})"),
             change + "missing field `path`"},
            {"record_agent_change",
             record("w",
                    R"({"id":"a","chatId":"c","createdAt":1.5,"kind":"create-note","path":"p"})"),
             change + "invalid type: floating point `1.5`, expected i64"},
            {"record_agent_change",
             record("w",
                    R"({"id":"a","chatId":"c","createdAt":1e3,"kind":"create-note","path":"p"})"),
             change + "invalid type: floating point `1000.0`, expected i64"},
            {"record_agent_change",
             record(
                 "w",
                 R"({"id":"a","chatId":"c","createdAt":9223372036854775808,"kind":"create-note","path":"p"})"),
             change + "invalid value: integer `9223372036854775808`, expected i64"},
            {"record_agent_change",
             record("w", entry("a", 0, R"(,"undoneAt":"1")")),
             change + R"(invalid type: string "1", expected i64)"},
            {"record_agent_change",
             record("w", entry("a", 0, R"(,"createdDirectories":["x",1])")),
             change + "invalid type: integer `1`, expected a string"},
            {"record_agent_change",
             record("w", entry("a", 0, R"(,"createdDirectories":"x")")),
             change + R"(invalid type: string "x", expected a sequence)"},
            {"record_agent_change",
             record("w", entry("a", 0, R"(,"Path":1,"extra":{})")),
             R"({"id":"a","chatId":"c","createdAt":0,"kind":"create-note","path":"a.md","previousContent":null,"nextContent":null,"destination":null,"createdDirectories":null,"undoneAt":null})"},
            {"list_recent_agent_changes",
             list("w", -1),
             limit + "invalid value: integer `-1`, expected u32"},
            {"list_recent_agent_changes",
             list("w", 4294967296),
             limit + "invalid value: integer `4294967296`, expected u32"},
            {"mark_agent_change_undone",
             R"({"workspaceId":"w","id":"a"})",
             "error: invalid args `undoneAt` for command `mark_agent_change_undone`: command "
             "mark_agent_change_undone missing required key undoneAt"},
            {"get_agent_change",
             R"({"workspaceId":1,"id":"a"})",
             "error: invalid args `workspaceId` for command `get_agent_change`: invalid type: "
             "integer `1`, expected a string"},
        });
}

TEST_F(AgentChanges, ALockedDatabaseFailsAfterTheBusyTimeoutWithNothingWritten) {
    ASSERT_EQ(m_app.call_text("record_agent_change", record("w", entry("old", 0))),
              answer("old", 0));
    RawDatabase writer(database());
    // BEGIN IMMEDIATE takes the write lock at once, and the open transaction holds it while the
    // app tries to record.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO agent_changes(workspace_id,id,chat_id,created_at,"
                "kind,path) VALUES('x','x','c',0,'create-note','p');");
    // This recording would add "new" and also prune "old", whose time is 0, so either change would
    // show in the final rows.
    EXPECT_EQ(m_app.call_text("record_agent_change", record("w", entry("new", NOW))),
              "error: database is locked");
    // Reads go on beside the writer.
    EXPECT_EQ(m_app.call_text("get_agent_change", R"({"workspaceId":"w","id":"old"})"),
              answer("old", 0));
    // Drops the writer's own row, so what remains is what the app has stored.
    writer.exec("ROLLBACK");
    EXPECT_EQ(RawDatabase(database()).rows("SELECT workspace_id,id FROM agent_changes"), "w|old\n");
}

// As a user's script runs them: exact lines on standard output, errors on
// standard error.
TEST(AgentChangesThroughInvoke, RecordReadAndRefuse) {
    TempDir data;
    // No clock is held here, so the entries carry the real time; a fixed one would sooner or later
    // fall outside the window and leave the list empty.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::string at = std::to_string(now);
    // One of the two texts is empty in each row below, and an empty error text stands for success.
    struct Expect {
        std::string command;
        std::string args;
        std::string out;
        std::string err;
    };
    // The empty array given for the created directories comes back as [], distinct from the null
    // of an entry that gave none.
    const std::string e1 =
        R"({"id":"e1","chatId":"c","createdAt":)" + at +
        R"(,"kind":"create-note","path":"a.md","previousContent":null,"nextContent":null,"destination":null,"createdDirectories":[],"undoneAt":null})";
    // One millisecond earlier than e1, so that the final list has a certain order.
    const std::string before = std::to_string(now - 1);
    const std::string e2 =
        R"({"id":"e2","chatId":"c","createdAt":)" + before +
        R"(,"kind":"update-note","path":"b.md","previousContent":null,"nextContent":null,"destination":null,"createdDirectories":null,"undoneAt":null})";
    // The directories keep their order and the repeated "z".
    const std::string e3 =
        R"({"id":"e3","chatId":"c","createdAt":)" + at +
        R"(,"kind":"move-path","path":"c","previousContent":"p","nextContent":"n","destination":"d","createdDirectories":["z","a","z"],"undoneAt":null})";
    // The calls share one data folder and run in order. A change may also be an array with its
    // values in the order of the reply's fields, as for e2 and e3. The refused e4 and e9 leave
    // nothing behind, and e3 is marked undone just before the list, which therefore holds e1 and
    // e2.
    const std::vector<Expect> calls = {
        {"record_agent_change",
         R"({"workspaceId":"w","change":{"id":"e1","chatId":"c","createdAt":)" + at +
             R"(,"kind":"create-note","path":"a.md","createdDirectories":[]}})",
         e1,
         ""},
        {"record_agent_change",
         R"({"workspaceId":"w","change":{"id":"e1","chatId":"c","createdAt":)" + at +
             R"(,"kind":"update-note","path":"x.md"}})",
         "",
         "UNIQUE constraint failed: agent_changes.workspace_id, agent_changes.id"},
        {"record_agent_change",
         R"({"workspaceId":"w","change":{"id":"e9","chatId":"c","createdAt":)" + at +
             R"(,"kind":"delete-note","path":"x.md"}})",
         "",
         "CHECK constraint failed: kind IN "
         "('create-note','create-folder','update-note','move-path')"},
        {"record_agent_change",
         R"({"workspaceId":"w","change":["e2","c",)" + before +
             R"(,"update-note","b.md",null,null,null,null,null]})",
         e2,
         ""},
        {"record_agent_change",
         R"({"workspaceId":"w","change":["e3","c",)" + at +
             R"(,"move-path","c","p","n","d",["z","a","z"],null]})",
         e3,
         ""},
        {"get_agent_change", R"({"workspaceId":"w","id":"e1"})", e1, ""},
        {"get_agent_change", R"({"workspaceId":"w","id":"e9"})", "null", ""},
        {"record_agent_change",
         R"({"workspaceId":"w","change":{"id":"e4","chatId":"c","createdAt":1.5,"kind":"create-note","path":"a.md"}})",
         "",
         "invalid args `change` for command `record_agent_change`: invalid type: floating point "
         "`1.5`, expected i64"},
        {"list_recent_agent_changes",
         R"({"workspaceId":"w","limit":-1})",
         "",
         "invalid args `limit` for command `list_recent_agent_changes`: invalid value: integer "
         "`-1`, expected u32"},
        {"mark_agent_change_undone", R"({"workspaceId":"w","id":"e3","undoneAt":1})", "true", ""},
        {"list_recent_agent_changes",
         R"({"workspaceId":"w","limit":50})",
         "[" + e1 + "," + e2 + "]",
         ""},
    };
    for (const Expect& call : calls) {
        SCOPED_TRACE(call.command + " " + call.args);
        const auto result = invoke_tool({"--data-dir", data.path(), call.command, call.args});
        // A refused command exits with 1 and prints its message on standard error alone. A
        // successful one prints its answer and one line feed, with nothing on standard error.
        EXPECT_EQ(result.status, call.err.empty() ? 0 : 1);
        EXPECT_EQ(result.out, call.out.empty() ? "" : call.out + "\n");
        EXPECT_EQ(result.err, call.err.empty() ? "" : call.err + "\n");
    }
}

}  // namespace
}  // namespace vellaris::sqlite
