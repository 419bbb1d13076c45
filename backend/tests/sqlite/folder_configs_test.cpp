/*
 * Checks how per-workspace folder configuration rows are planned, stored and moved. The planning
 * cases call plan_folder_move on in-memory rows, with no database. The rest start an in-process
 * app on a temporary directory of their own and drive it by command name, JSON arguments and
 * expected reply text, so each call sees the rows left by the calls before it. Two of them also
 * open vellaris.sqlite in that directory through a connection of their own, to install a trigger
 * or to hold the write lock while the app works.
 */
#include "sqlite/workspace_state/folder_configs.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "sqlite/command_script.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::InProcessApp;
using testing::RawDatabase;
using testing::run_calls;
using testing::TempDir;

// The moved rows as "old>new" lines, in order.
std::string planned(const std::vector<std::string>& ids, const char* old_id, const char* new_id) {
    std::vector<FolderConfigRow> rows;
    rows.reserve(ids.size());
    for (const auto& id : ids) {
        // Every row gets the same placeholder configuration, because the result is compared by ids
        // alone.
        rows.push_back({id, "c"});
    }
    std::string out;
    // Moving "Projects" to "P" with the row "Projects/" gives the line "Projects/>P/". When
    // nothing matches the result is the empty string, as the "Other" case expects.
    for (const auto& move : plan_folder_move(rows, old_id, new_id)) {
        out += move.old_id + ">" + move.new_id + "\n";
    }
    return out;
}

// A row moves if its id equals the old id or continues it with the separator, compared
// case-sensitively. "Projects2" and "projects/a" therefore stay when "Projects" moves. The
// separator comes from the old id alone: a backslash in the new id does not make "Projects\a" a
// subfolder of "Projects". A trailing separator with nothing after it still counts as below the
// folder, and a move to the same id still plans its rows.
TEST(PlanFolderMove, TakesTheFolderAndEverythingBelowItBySeparator) {
    struct Case {
        std::vector<std::string> ids;
        const char* old_id;
        const char* new_id;
        const char* want;
    };
    const Case cases[] = {
        {{"Projects", "Projects/a", "Projects/a/b", "Projects2", "projects/a", "Projects2/a"},
         "Projects",
         "Archive/Projects",
         "Projects>Archive/Projects\nProjects/a>Archive/Projects/a\n"
         "Projects/a/b>Archive/Projects/a/b\n"},
        // A backslash anywhere in the old id selects the backslash.
        {{"Work\\Notes", "Work\\Notes\\x", "Work\\Notes/x"},
         "Work\\Notes",
         "Done",
         "Work\\Notes>Done\nWork\\Notes\\x>Done\\x\n"},
        {{"Work/Notes", "Work/Notes\\x", "Work/Notes/y"},
         "Work/Notes",
         "W",
         "Work/Notes>W\nWork/Notes/y>W/y\n"},
        {{"Projects", "Projects\\a"},
         "Projects",
         "Archive\\Projects",
         "Projects>Archive\\Projects\n"},
        // The rest keeps its own separators.
        {{"a\\b\\e"}, "a\\b", "c/d", "a\\b\\e>c/d\\e\n"},
        {{"Projects/"}, "Projects", "P", "Projects/>P/\n"},
        {{"Other"}, "Projects", "P", ""},
        {{"Projects", "Projects/a"},
         "Projects",
         "Projects",
         "Projects>Projects\nProjects/a>Projects/a\n"},
    };
    for (const Case& c : cases) {
        // Several cases share the old id "Projects", so on a failure the trace only narrows the
        // search; the ids in the mismatch tell which case it was.
        SCOPED_TRACE(c.old_id);
        EXPECT_EQ(planned(c.ids, c.old_id, c.new_id), c.want);
    }
}

// The configuration is passed as a JSON string and not as nested JSON, so dump() escapes its
// quotes: {"pinned":true} travels as "{\"pinned\":true}". That lets a test send text that is not
// JSON at all, such as "not json {" or an empty string.
std::string put(const char* workspace, const char* id, const char* config) {
    return ordered_json{{"workspaceId", workspace}, {"row", {{"id", id}, {"config", config}}}}
        .dump();
}

// Putting an existing id overwrites it, so "b" ends with pinned false, and the list comes back
// sorted by id whatever the order of the puts. A row may also arrive as an [id, config] array, and
// the unknown key "extra" is ignored. Getting or deleting an absent id answers null. A replace
// drops the rows it does not name, and for a repeated id the last one wins: "x" is sent with 1 and
// then 3, and keeps 3.
TEST(FolderConfigRows, StoreTheConfigurationTextUnchangedPerWorkspace) {
    TempDir data;
    InProcessApp app(data.path());
    run_calls(
        app,
        {
            {"list_folder_config_rows", R"({"workspaceId":"w"})", "[]"},
            {"put_folder_config_row", put("w", "b", R"({"pinned":true})"), "null"},
            {"put_folder_config_row", put("w", "b", R"({"pinned":false})"), "null"},
            {"put_folder_config_row", put("w", "a", "not json {"), "null"},
            {"put_folder_config_row", put("w", "c", ""), "null"},
            {"put_folder_config_row", put("other", "a", "{}"), "null"},
            {"put_folder_config_row", R"({"workspaceId":"w","row":["d","[1]"],"extra":1})", "null"},
            {"list_folder_config_rows",
             R"({"workspaceId":"w"})",
             R"([{"id":"a","config":"not json {"},{"id":"b","config":"{\"pinned\":false}"},)"
             R"({"id":"c","config":""},{"id":"d","config":"[1]"}])"},
            {"get_folder_config_row",
             R"({"workspaceId":"w","id":"b"})",
             R"({"id":"b","config":"{\"pinned\":false}"})"},
            {"get_folder_config_row", R"({"workspaceId":"w","id":"B"})", "null"},
            {"get_folder_config_row", R"({"workspaceId":"x","id":"b"})", "null"},
            {"delete_folder_config_row", R"({"workspaceId":"w","id":"zz"})", "null"},
            {"delete_folder_config_row", R"({"workspaceId":"w","id":"b"})", "null"},
            {"get_folder_config_row", R"({"workspaceId":"w","id":"b"})", "null"},
            {"replace_folder_config_rows",
             R"({"workspaceId":"w","rows":[{"id":"x","config":"1"},{"id":"y","config":"2"},)"
             R"({"id":"x","config":"3"}]})",
             "null"},
            {"list_folder_config_rows",
             R"({"workspaceId":"w"})",
             R"([{"id":"x","config":"3"},{"id":"y","config":"2"}])"},
            {"replace_folder_config_rows", R"({"workspaceId":"w","rows":[]})", "null"},
            {"list_folder_config_rows", R"({"workspaceId":"w"})", "[]"},
            {"list_folder_config_rows",
             R"({"workspaceId":"other"})",
             R"([{"id":"a","config":"{}"}])"},
        });
}

TEST(FolderConfigRows, MoveReKeysTheFolderAndItsSubfolders) {
    TempDir data;
    InProcessApp app(data.path());
    run_calls(
        app,
        {
            {"replace_folder_config_rows",
             R"({"workspaceId":"w","rows":[["Projects","p"],["Projects/a","pa"],)"
             R"(["Projects/a/b","pab"],["Projects2","p2"],["projects/a","lower"],)"
             R"(["Archive/Projects/a","old target"],["Work\\Notes","wn"],)"
             R"(["Work\\Notes\\x","wnx"],["Work\\Notes/x","wn/x"]]})",
             "null"},
            {"replace_folder_config_rows",
             R"({"workspaceId":"v","rows":[["Projects","vp"]]})",
             "null"},
            {"move_folder_config_rows",
             R"({"workspaceId":"w","oldId":"Projects","newId":"Archive/Projects"})",
             "null"},
            {"move_folder_config_rows",
             R"({"workspaceId":"w","oldId":"Work\\Notes","newId":"Done"})",
             "null"},
            {"move_folder_config_rows",
             R"({"workspaceId":"w","oldId":"Nothing","newId":"X"})",
             "null"},
            {"move_folder_config_rows",
             R"({"workspaceId":"w","oldId":"Done","newId":"Done"})",
             "null"},
            {"list_folder_config_rows",
             R"({"workspaceId":"w"})",
             // The row already at a target id takes the moved configuration.
             R"([{"id":"Archive/Projects","config":"p"},{"id":"Archive/Projects/a","config":"pa"},)"
             R"({"id":"Archive/Projects/a/b","config":"pab"},{"id":"Done","config":"wn"},)"
             R"({"id":"Done\\x","config":"wnx"},{"id":"Projects2","config":"p2"},)"
             R"({"id":"Work\\Notes/x","config":"wn/x"},{"id":"projects/a","config":"lower"}])"},
            {"list_folder_config_rows",
             R"({"workspaceId":"v"})",
             R"([{"id":"Projects","config":"vp"}])"},
        });
}

TEST(FolderConfigRows, AFailedReplaceOrMoveLeavesEveryRowAsItWas) {
    TempDir data;
    InProcessApp app(data.path());
    ASSERT_EQ(app.call_text("replace_folder_config_rows",
                            R"({"workspaceId":"w","rows":[["A","1"],["A/b","2"],["C","3"]]})"),
              "null");
    // The trigger is stored in the database itself, so it also fires for the app's own connection.
    // It needs the folder_configs table to exist, hence the app call first. RAISE(ABORT) undoes
    // only the statement that failed; earlier statements of the same transaction stay in force
    // until it is rolled back, so finding the old rows afterwards shows that the whole command was
    // undone.
    RawDatabase(data.path() / "vellaris.sqlite")
        .exec("CREATE TRIGGER refuse BEFORE INSERT ON folder_configs WHEN NEW.id LIKE 'bad%' "
              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // Listed again after the refused commands, to catch a partial write such as "x" being kept or
    // "A" being lost.
    const std::string before = R"([{"id":"A","config":"1"},{"id":"A/b","config":"2"},)"
                               R"({"id":"C","config":"3"}])";
    // The check against moving a folder into itself covers both separators: "A\x" is refused
    // although the old id "A" has no backslash. The last move shows its limit, as "AB/c" merely
    // starts with the same letter and is allowed.
    run_calls(app,
              {
                  {"replace_folder_config_rows",
                   R"({"workspaceId":"w","rows":[["x","1"],["bad","2"]]})",
                   "error: refused by test"},
                  {"list_folder_config_rows", R"({"workspaceId":"w"})", before},
                  // A's row is already deleted when its new row is refused.
                  {"move_folder_config_rows",
                   R"({"workspaceId":"w","oldId":"A","newId":"bad"})",
                   "error: refused by test"},
                  {"list_folder_config_rows", R"({"workspaceId":"w"})", before},
                  // Into itself: the folder's own row would be lost.
                  {"move_folder_config_rows",
                   R"({"workspaceId":"w","oldId":"A","newId":"A/b/c"})",
                   "error: cannot move a folder into itself"},
                  {"move_folder_config_rows",
                   R"({"workspaceId":"w","oldId":"A","newId":"A\\x"})",
                   "error: cannot move a folder into itself"},
                  {"list_folder_config_rows", R"({"workspaceId":"w"})", before},
                  {"move_folder_config_rows",
                   R"({"workspaceId":"w","oldId":"A","newId":"AB/c"})",
                   "null"},
              });
}

// The move has to read the rows after it gets the write lock. If it chose them earlier, "P/late"
// would be missing from its plan and would stay under the old folder.
TEST(FolderConfigRows, MoveTakesAlongARowWrittenWhileItWaitedForTheLock) {
    TempDir data;
    InProcessApp app(data.path());
    // This has to run before the writer's transaction begins, since that transaction would block
    // this write as well.
    ASSERT_EQ(app.call_text("put_folder_config_row", put("w", "P", "p")), "null");
    RawDatabase writer(data.path() / "vellaris.sqlite");
    // BEGIN IMMEDIATE takes the write lock at once, and the inserted row stays invisible to other
    // connections until the commit.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO folder_configs VALUES('w','P/late','late');");
    // The call needs a thread of its own because it blocks until the commit, which this thread has
    // yet to issue.
    auto moved = std::async(std::launch::async, [&app] {
        return app.call_text("move_folder_config_rows",
                             R"({"workspaceId":"w","oldId":"P","newId":"Q"})");
    });
    // Let the move reach its wait for the write lock before the row commits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The commit must come before moved.get(); waiting for the move first would leave it stuck
    // behind a lock that this thread still holds.
    writer.exec("COMMIT");
    EXPECT_EQ(moved.get(), "null");
    EXPECT_EQ(app.call_text("list_folder_config_rows", R"({"workspaceId":"w"})"),
              R"([{"id":"Q","config":"p"},{"id":"Q/late","config":"late"}])");
}

// The final list must be empty. That matters most for the replace whose first row, ["a","b"], is
// valid and whose second lacks its config: the good row must not be stored before the bad one is
// noticed.
TEST(FolderConfigRows, RefuseMalformedRowsBeforeWritingAnything) {
    TempDir data;
    InProcessApp app(data.path());
    // The replies are compared as whole strings, so the prefix names both the argument and the
    // command, and each case adds only its own reason.
    const std::string put_error = "error: invalid args `row` for command `put_folder_config_row`: ";
    const std::string replace_error =
        "error: invalid args `rows` for command `replace_folder_config_rows`: ";
    run_calls(app,
              {
                  {"put_folder_config_row",
                   R"({"workspaceId":"w","row":{"id":"a","config":{"pinned":true}}})",
                   put_error + "invalid type: map, expected a string"},
                  {"put_folder_config_row",
                   R"({"workspaceId":"w","row":{}})",
                   put_error + "missing field `id`"},
                  {"put_folder_config_row",
                   R"({"workspaceId":"w","row":"a"})",
                   put_error + "invalid type: string \"a\", expected struct FolderConfigRow"},
                  {"put_folder_config_row",
                   R"({"workspaceId":"w","row":["a"]})",
                   put_error + "invalid length 1, expected struct FolderConfigRow with 2 elements"},
                  {"put_folder_config_row",
                   R"({"workspaceId":"w","row":["a","b","c"]})",
                   put_error + "invalid length 3, expected fewer elements in array"},
                  {"put_folder_config_row",
                   R"({"workspaceId":"w"})",
                   put_error + "command put_folder_config_row missing required key row"},
                  {"replace_folder_config_rows",
                   R"({"workspaceId":"w","rows":{"id":"a","config":"b"}})",
                   replace_error + "invalid type: map, expected a sequence"},
                  {"replace_folder_config_rows",
                   R"({"workspaceId":"w","rows":[["a","b"],{"id":"c"}]})",
                   replace_error + "missing field `config`"},
                  {"move_folder_config_rows",
                   R"({"workspaceId":"w","newId":"b"})",
                   "error: invalid args `oldId` for command `move_folder_config_rows`: command "
                   "move_folder_config_rows missing required key oldId"},
                  {"list_folder_config_rows", R"({"workspaceId":"w"})", "[]"},
              });
}

}  // namespace
}  // namespace vellaris::sqlite
