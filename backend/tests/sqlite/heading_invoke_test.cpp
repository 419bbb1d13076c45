// The heading-index commands end to end through vellaris-invoke, as a
// script would run them: a real folder, real edits, the answers' exact text.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::invoke_tool;
using testing::RawDatabase;
using testing::TempDir;

// The braces are an accepted spelling and are kept: the query on workspaces below expects the id
// back exactly as it was sent.
constexpr const char* ID = "{67e55044-10b1-426f-9247-bb680e5fe0c8}";

// Fill in either out or err, not both. An empty err stands for success and decides the exit status
// that run_all expects.
struct Expect {
    std::string command;
    std::string args;
    std::string out;  // the answer line, or empty when the call fails
    std::string err;
};

// Runs the calls in order against one data folder, so each sees what the earlier ones stored. A
// call with out "null" must exit with 0, print "null" and a newline, and leave the error stream
// empty; a failing one exits with 1 and prints nothing on the output stream.
void run_all(const TempDir& data, const std::vector<Expect>& calls) {
    for (const Expect& call : calls) {
        SCOPED_TRACE(call.command + " " + call.args);
        const auto result = invoke_tool({"--data-dir", data.path(), call.command, call.args});
        EXPECT_EQ(result.status, call.err.empty() ? 0 : 1);
        EXPECT_EQ(result.out, call.out.empty() ? "" : call.out + "\n");
        EXPECT_EQ(result.err, call.err.empty() ? "" : call.err + "\n");
    }
}

// rest is raw JSON placed before the closing brace, so it has to begin with a comma. The default
// adds nothing.
std::string workspace_args(const TempDir& workspace, const std::string& rest = "") {
    return fmt::format(
        R"({{"workspaceId":"{}","workspacePath":"{}"{}}})", ID, workspace.path().native(), rest);
}

std::string note_args(const TempDir& workspace, const std::string& note) {
    return workspace_args(workspace, fmt::format(R"(,"notePath":"{}")", note));
}

TEST(HeadingIndexThroughInvoke, SyncsARealFolderAndFollowsItsEdits) {
    TempDir data;
    TempDir workspace;
    // The front matter must yield no heading, although "title: x" above a line of dashes would
    // otherwise read as an underlined one. The link contributes its label and not its target,
    // giving "See the plan".
    workspace.write("plan.md", "---\ntitle: x\n---\n# Plan\n## See [[Project Plan|the plan]]\n");
    workspace.write("notes/old.md", "# Old");
    workspace.write("notes/keep.md", "Keep\n====\n");
    run_all(data,
            {
                {"sync_heading_index", workspace_args(workspace), "null", ""},
                {"get_indexed_note_headings",
                 note_args(workspace, "plan.md"),
                 R"([{"ordinal":0,"text":"Plan","level":1,"anchor":"Plan"},)"
                 R"({"ordinal":1,"text":"See the plan","level":2,"anchor":"See the plan"}])",
                 ""},
            });

    // One edit of each kind between the two syncs: a note changed here, one added and one deleted
    // below. notes/keep.md stays as it was.
    workspace.write("plan.md", "# Plan\n# Plan\n");
    // Double tildes are strikethrough marks and drop out of the heading's text, while single ones
    // are kept as typed.
    workspace.write("notes/new.md", "## New ~one~ ~~two~~");
    fs::remove(workspace.path() / "notes/old.md");
    run_all(
        data,
        {{"sync_heading_index", workspace_args(workspace, R"(,"notePaths":null)"), "null", ""}});
    RawDatabase raw(data.path() / "vellaris.sqlite");
    // rows() joins the columns with "|". Ordinals start at 0 in each note, and the second "Plan"
    // gets the anchor "Plan-1" while its text stays the same.
    EXPECT_EQ(raw.rows("SELECT note_path, ordinal, text, level, anchor FROM note_headings "
                       "ORDER BY note_path, ordinal"),
              "notes/keep.md|0|Keep|1|Keep\n"
              "notes/new.md|0|New ~one~ two|2|New ~one~ two\n"
              "plan.md|0|Plan|1|Plan\n"
              "plan.md|1|Plan|1|Plan-1\n");
    EXPECT_EQ(raw.rows("SELECT id FROM workspaces"), std::string(ID) + "\n");
    run_all(
        data,
        {
            {"get_indexed_note_headings", note_args(workspace, "notes/old.md"), "[]", ""},
            {"remove_heading_workspace", fmt::format(R"({{"workspaceId":"{}"}})", ID), "null", ""},
        });
    // The connection was opened before the removal, but each query reads the committed state of
    // that moment, so it sees the rows gone.
    EXPECT_EQ(raw.rows("SELECT count(*) FROM heading_index_notes"), "0\n");
}

TEST(HeadingIndexThroughInvoke, AnswersTheArgumentAndIdentityErrors) {
    TempDir data;
    TempDir workspace;
    // Most cases have one thing wrong. The id in the second call is a digit short, with 11 in its
    // last group instead of 12. The third call has a bad id and a missing folder, and the id is
    // reported. The urn prefix is refused in upper case, though the lower-case form is accepted
    // elsewhere, and a lone string is not taken as a list of one.
    run_all(data,
            {
                {"sync_heading_index",
                 R"({"workspacePath":"/tmp"})",
                 "",
                 "invalid args `workspaceId` for command `sync_heading_index`: command "
                 "sync_heading_index missing required key workspaceId"},
                {"sync_heading_index",
                 R"({"workspaceId":"67e55044-10b1-426f-9247-bb680e5fe0c","workspacePath":"/tmp"})",
                 "",
                 "workspaceId must be a UUID"},
                {"get_indexed_note_headings",
                 R"({"workspaceId":"x","workspacePath":"/does/not/exist","notePath":"a.md"})",
                 "",
                 "workspaceId must be a UUID"},
                {"remove_heading_workspace",
                 R"({"workspaceId":"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
                 "",
                 "workspaceId must be a UUID"},
                {"get_indexed_note_headings",
                 workspace_args(workspace),
                 "",
                 "invalid args `notePath` for command `get_indexed_note_headings`: command "
                 "get_indexed_note_headings missing required key notePath"},
                {"sync_heading_index",
                 workspace_args(workspace, R"(,"notePaths":"a.md")"),
                 "",
                 "invalid args `notePaths` for command `sync_heading_index`: invalid type: string "
                 "\"a.md\", expected a sequence"},
                {"get_indexed_note_headings",
                 note_args(workspace, "../a.md"),
                 "",
                 "notePath must be workspace-relative"},
                {"get_indexed_note_headings",
                 fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}","notePath":"a.md"}})",
                             ID,
                             (workspace.path() / "missing").native()),
                 "",
                 "invalid workspace path: No such file or directory (os error 2)"},
            });
}

// As root nothing is unreadable, so these syncs run as the unprivileged user.
TEST(HeadingIndexThroughInvoke, AnUnreadableNoteOrFolderEndsTheSyncWithThePlatformText) {
    TempDir data;
    TempDir workspace;
    // The sync runs as another user, who must be able to create the database here and to list the
    // workspace.
    fs::permissions(data.path(), fs::perms::all);
    fs::permissions(workspace.path(), fs::perms::all);
    workspace.write("a.md", "# A");
    const auto run = [&] {
        return testing::run_process_unprivileged({VELLARIS_INVOKE_PATH,
                                                  "--data-dir",
                                                  data.path(),
                                                  "sync_heading_index",
                                                  workspace_args(workspace)});
    };
    const auto fine = run();
    // Without a working first run, the failures below could come from the setup. It also stores
    // the row for a.md that the last check looks for.
    ASSERT_EQ(fine.status, 0) << fine.err;

    const auto secret = workspace.write("secret.md", "# Secret");
    // Readable and writable by its owner only, so the unprivileged user can see the name in the
    // folder but cannot open the note.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    auto result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Permission denied (os error 13)\n");
    // Removed so that the next failure can come only from the closed folder.
    fs::remove(secret);

    fs::create_directories(workspace.path() / "closed");
    workspace.write("closed/inside.md", "# Inside");
    // With access for the owner alone, the folder cannot even be listed. The note goes in first
    // and keeps its own permissions, so the folder is the only obstacle.
    fs::permissions(workspace.path() / "closed", fs::perms::owner_all);
    result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Permission denied (os error 13)\n");

    RawDatabase raw(data.path() / "vellaris.sqlite");
    // Both failed syncs left the row from the first run in place and added none of their own.
    EXPECT_EQ(raw.rows("SELECT note_path FROM heading_index_notes"), "a.md\n");
}

}  // namespace
}  // namespace vellaris
