// The heading index: the rules of which paths are notes, and syncs of real
// folders through the real commands, read back from the database file.

#include "sqlite/headings/heading_index.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "app/backend.hpp"
#include "sqlite/database.hpp"
#include "sqlite/headings/heading_jobs.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::RawDatabase;
using testing::TempDir;

// The queries in index() match this text exactly against the stored workspace_id. The upper-case
// spelling used further down counts as a different id.
constexpr const char* ID = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The check reads the path's text and treats both slashes as separators. Only a whole ".." segment
// is refused: "a/..b/c.md" passes because "..b" is an ordinary name, while "a/../b.md" is refused
// even though it would end up inside the workspace.
TEST(HeadingIndexPaths, RefuseEveryPathThatIsNotWorkspaceRelative) {
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"a.md", true},
        {"", true},
        {"./a/b.md", true},
        {"a/./b.md", true},
        {"a\\b.md", true},
        {"..a.md", true},
        {"a/..b/c.md", true},
        {"/abs.md", false},
        {"\\abs.md", false},
        {"\\\\server\\share\\a.md", false},
        {"C:a.md", false},
        {"c:\\a.md", false},
        {"../a.md", false},
        {"a/../b.md", false},
        {"a\\..\\b.md", false},
        {"a/..", false},
        {"..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto checked = check_note_path(c.path);
        EXPECT_EQ(checked.has_value(), c.allowed);
        // Only a refused path has an error to read, so the message is compared inside this branch.
        if (!checked) {
            EXPECT_EQ(checked.error().message, "notePath must be workspace-relative");
        }
    }
}

// The extension is what follows the last dot, compared without regard to case, and something must
// stand before that dot. So ".md" is a bare dotfile and no note, while "..md" has the stem "." and
// counts as one.
TEST(HeadingIndexPaths, TellNotesByTheirExtension) {
    const struct {
        const char* name;
        bool note;
    } cases[] = {
        {"a.md", true},
        {"a.MD", true},
        {"a.mD", true},
        {"a.b.md", true},
        {"..md", true},
        {".md", false},
        {"a.markdown", false},
        {"a.mdx", false},
        {"md", false},
        {"a.md.txt", false},
        {"a.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_markdown_note_name(c.name), c.note);
    }
}

// Dotted names and node_modules shut out everything below them at any depth. The two exceptions,
// .templates and .vellaris/inbox, hold only at the workspace root and in this exact case.
// ".vellaris" itself has to pass, or a walk could not get down to the inbox, yet its other
// children, such as ".vellaris/ai", stay out.
TEST(HeadingIndexPaths, WalkOnlyTheIndexableFolders) {
    const struct {
        const char* relative;
        bool indexable;
    } cases[] = {
        {"", true},
        {"a/b/c.md", true},
        {".vellaris", true},
        {".vellaris/inbox", true},
        {".vellaris/inbox/n.md", true},
        {".vellaris/ai", false},
        {".vellaris/ai/n.md", false},
        {".templates", true},
        {".templates/t.md", true},
        {"a/.templates/t.md", false},
        {".git/n.md", false},
        {"a/.hidden.md", false},
        {"node_modules/n.md", false},
        {"a/node_modules/b/n.md", false},
        {"Inbox/.vellaris/n.md", false},
        {".Vellaris/inbox/n.md", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(is_indexable_relative_path(c.relative), c.indexable);
    }
}

// A workspace folder, the app's data folder and the app in one.
class HeadingIndexFixture : public ::testing::Test {
protected:
    HeadingIndexFixture() : m_app(m_data.path()) {}

    fs::path root() const { return m_workspace.path(); }
    // The file does not exist until a command gets far enough to need it, which the test of
    // argument errors relies on.
    fs::path database() const { return m_data.path() / "vellaris.sqlite"; }
    void write(const std::string& relative, std::string_view text) {
        m_workspace.write(relative, text);
    }

    // Gives the answer's JSON text, or "error: " followed by the message when the command fails,
    // so one comparison covers both outcomes.
    std::string call(const std::string& command, const std::string& args) {
        return m_app.call_text(command, args);
    }
    // note_paths is raw JSON, pasted in as it stands. Empty leaves the key out, "null" sends a
    // JSON null, and "[]" sends an empty list; the first two ask for a full walk, the last for
    // nothing.
    std::string sync(const std::string& note_paths = "") {
        // Doubled braces come out as single ones, and the last placeholder takes the optional key
        // together with its leading comma. The folder's path is not escaped for JSON, so it must
        // hold no quote or backslash.
        return call("sync_heading_index",
                    fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}"{}}})",
                                ID,
                                root().native(),
                                note_paths.empty() ? "" : ",\"notePaths\":" + note_paths));
    }
    // This is more than a read: the command brings the note up to date from disk first, and
    // registers the workspace if need be. To see the rows as they are stored, use index().
    std::string headings(const std::string& note_path) {
        return call("get_indexed_note_headings",
                    fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}","notePath":"{}"}})",
                                ID,
                                root().native(),
                                note_path));
    }
    // "path: text|text" per indexed note, in path order.
    std::string index() {
        // A connection of its own, so the result shows what the commands have committed.
        RawDatabase raw(database());
        std::string out;
        const std::string notes =
            raw.rows("SELECT note_path FROM heading_index_notes WHERE workspace_id='" +
                     std::string(ID) + "' ORDER BY note_path");
        std::size_t start = 0;
        // Each row from rows() ends in a newline, so find() always hits. For "a.md\nb.md\n" the
        // ends are 4 and 9, and start goes 0, 5, 10, where 10 is the size and stops the loop.
        while (start < notes.size()) {
            const std::size_t end = notes.find('\n', start);
            const std::string path = notes.substr(start, end - start);
            // The path goes into the SQL unescaped, so test notes must have no single quote in
            // their names. The query filters by path alone, which is enough while one workspace
            // holds the rows.
            std::string texts = raw.rows("SELECT text FROM note_headings WHERE note_path='" + path +
                                         "' ORDER BY ordinal");
            // Turns "A\nA two\n" into "A|A two|": every heading is followed by a bar, the last one
            // too. The expected texts therefore end in "|", and a note without headings would show
            // nothing after its colon.
            std::replace(texts.begin(), texts.end(), '\n', '|');
            out += path;
            out += ": ";
            out += texts;
            out += "\n";
            start = end + 1;
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse, so the data folder is there before
    // m_app is given its path and is still there while the app shuts down. Keep m_app last.
    TempDir m_data;
    TempDir m_workspace;
    InProcessApp m_app;
};

TEST_F(HeadingIndexFixture, AFullSyncFollowsNotesChangedAddedAndDeletedOnDisk) {
    write("a.md", "# A\n## A two");
    // Covers two things at once: an upper-case extension, and a heading marked by underlining
    // instead of "#".
    write("sub/deep/b.MD", "Title\n===\n");
    write(".vellaris/inbox/i.md", "# Inbox");
    write(".vellaris/views/v.md", "# no");
    write(".templates/t.md", "# Template");
    write("x/.templates/t.md", "# no");
    write(".git/g.md", "# no");
    write("node_modules/m.md", "# no");
    write(".hidden.md", "# no");
    write("c.markdown", "# no");
    write(".md", "# no");
    write("plain.txt", "# no");
    fs::create_directories(root() / "linked");
    // The link points to a note inside the workspace, yet the expected index has no
    // "linked/link.md": a full walk does not take notes through links.
    fs::create_symlink(root() / "a.md", root() / "linked" / "link.md");
    EXPECT_EQ(sync(), "null");
    EXPECT_EQ(index(),
              ".templates/t.md: Template|\n"
              ".vellaris/inbox/i.md: Inbox|\n"
              "a.md: A|A two|\n"
              "sub/deep/b.MD: Title|\n");

    // The length changes along with the text, so the two versions differ in more than their
    // modification time.
    write("a.md", "# A changed, and longer\n");
    write("new.md", "## New");
    fs::remove(root() / "sub/deep/b.MD");
    EXPECT_EQ(sync(), "null");
    // The row for "A two" is gone as well, so a changed note has its headings replaced as a set,
    // not merged with the earlier ones.
    EXPECT_EQ(index(),
              ".templates/t.md: Template|\n"
              ".vellaris/inbox/i.md: Inbox|\n"
              "a.md: A changed, and longer|\n"
              "new.md: New|\n");
    EXPECT_EQ(
        headings("a.md"),
        R"([{"ordinal":0,"text":"A changed, and longer","level":1,"anchor":"A changed, and longer"}])");
}

TEST_F(HeadingIndexFixture, ListedPathsSyncNotesFoldersAndVanishedFolders) {
    write("keep.md", "# Keep");
    write("dir/one.md", "# One");
    write("dir/sub/two.md", "# Two");
    EXPECT_EQ(sync(), "null");

    // A renamed folder: the old path drops its notes, the new one is walked.
    fs::rename(root() / "dir", root() / "moved");
    write("keep.md", "# Keep, changed");
    // One entry of each kind: a folder that has vanished, written with a trailing slash, a folder
    // to walk, and a single note. Both notes under "dir" lose their rows although only the folder
    // is named.
    EXPECT_EQ(sync(R"(["dir/", "moved", "keep.md"])"), "null");
    EXPECT_EQ(index(), "keep.md: Keep, changed|\nmoved/one.md: One|\nmoved/sub/two.md: Two|\n");

    // A caller's key is its own key: the same file under "./keep.md" is a second row,
    // which the next full walk drops.
    EXPECT_EQ(sync(R"(["./keep.md"])"), "null");
    EXPECT_EQ(index(),
              "./keep.md: Keep, changed|\nkeep.md: Keep, changed|\nmoved/one.md: "
              "One|\nmoved/sub/two.md: Two|\n");
    // A null list counts as no list, so this is a full walk. It finds the file once, as "keep.md".
    EXPECT_EQ(sync("null"), "null");
    EXPECT_EQ(index(), "keep.md: Keep, changed|\nmoved/one.md: One|\nmoved/sub/two.md: Two|\n");

    // A deleted note named in a list loses its rows; an empty list syncs nothing.
    fs::remove(root() / "keep.md");
    // This edit stays pending through the next two syncs, neither of which names the note. The
    // index must keep showing "One" until the list with the bad path takes it.
    write("moved/one.md", "# One, changed");
    EXPECT_EQ(sync("[]"), "null");
    EXPECT_EQ(index(), "keep.md: Keep, changed|\nmoved/one.md: One|\nmoved/sub/two.md: Two|\n");
    EXPECT_EQ(sync(R"(["keep.md"])"), "null");
    EXPECT_EQ(index(), "moved/one.md: One|\nmoved/sub/two.md: Two|\n");

    // The first bad path ends the sync; the paths before it were synced.
    EXPECT_EQ(sync(R"(["moved/one.md", "..\\outside.md", "moved/sub/two.md"])"),
              "error: notePath must be workspace-relative");
    // The edit from above has now arrived, so the later error did not roll back the path synced
    // before it. Inside the raw string the two backslashes are JSON's escape for one, which makes
    // the refused path "..\outside.md".
    EXPECT_EQ(index(), "moved/one.md: One, changed|\nmoved/sub/two.md: Two|\n");
}

// Keys below "dir" run from "dir/" up to, but not including, "dir0", because "0" is the byte right
// after "/". "-" and "." come just before "/", so "dir-x/three.md" and "dir.md" fall outside by
// one or two byte values. A plain prefix match on "dir" would wrongly catch all of these, and
// "dirt/five.md" too.
TEST_F(HeadingIndexFixture, AListedPathTouchesOnlyTheRowsBelowIt) {
    // Names that sort just before, after and inside the folder's range of keys.
    for (const char* note : {"dir/one.md",
                             "dir/sub/two.md",
                             "dir-x/three.md",
                             "dir.md",
                             "dir0/four.md",
                             "dir/\xc3\xa9t\xc3\xa9.md",
                             "dirt/five.md"}) {
        write(note, "# N");
    }
    EXPECT_EQ(sync(), "null");
    fs::remove_all(root() / "dir");
    // The new text proves that dir0 was really walked, not just left in place.
    write("dir0/four.md", "# Four, changed");
    // A vanished folder drops its notes only; a walked folder reads only its own.
    EXPECT_EQ(sync(R"(["dir", "dir0", "notes.txt"])"), "null");
    // The accented name went with its folder, so bytes above ASCII after the slash are still
    // inside the range. "notes.txt" does not exist and is no note's name; it adds nothing and
    // raises no error.
    EXPECT_EQ(index(),
              "dir-x/three.md: N|\ndir.md: N|\ndir0/four.md: Four, changed|\ndirt/five.md: N|\n");
}

TEST_F(HeadingIndexFixture, ANoteThatCannotBeReadEndsTheSyncAndKeepsWhatWasCommitted) {
    // One folder, so the walk meets the notes in the order the file system lists them.
    for (int i = 0; i < 200; ++i) {
        // Three digits with leading zeros give every name the same shape, which the parsing below
        // depends on.
        write(fmt::format("n{:03}.md", i), fmt::format("# Note {}\n", i));
    }
    EXPECT_EQ(sync(), "null");
    for (int i = 0; i < 200; ++i) {
        write(fmt::format("n{:03}.md", i), fmt::format("# Note {} changed\n", i));
    }
    // Replaces the changed text written just above. The bytes 0xff and 0xfe cannot occur in UTF-8,
    // so reading this note has to fail.
    write("n100.md", "# Broken \xff\xfe\n");
    EXPECT_EQ(sync(), "error: stream did not contain valid UTF-8");

    // Every note the walk met before the broken one is committed, none after it,
    // and the broken one keeps its earlier rows.
    std::vector<std::string> walk_order;
    // The standard leaves this order open, but the folder is not modified between the sync and
    // this listing, since the database lives in the other temporary folder. The listing can
    // therefore stand in for the order of the walk.
    for (const auto& entry : fs::directory_iterator(root())) {
        walk_order.push_back(entry.path().filename());
    }
    const std::string all = index();
    // True until the broken note comes up in the walk order, then false for the rest.
    bool before = true;
    for (const std::string& name : walk_order) {
        SCOPED_TRACE(name);
        // Characters 1 to 3 are the number: "n007.md" gives "007", which is 7.
        const int number = std::stoi(name.substr(1, 3));
        const bool changed =
            all.find(fmt::format("{}: Note {} changed|", name, number)) != std::string::npos;
        if (name == "n100.md") {
            // The bar right after "100" marks the text of the first sync; the second text would
            // read "Note 100 changed|".
            EXPECT_NE(all.find("n100.md: Note 100|"), std::string::npos);
            before = false;
            continue;
        }
        // If the listing ran n005, n100, n007, then n005 must show its new text and n007 its old
        // one.
        EXPECT_EQ(changed, before);
    }
}

TEST_F(HeadingIndexFixture, ReRegisteringUnderAnotherFolderDropsTheNotes) {
    write("a.md", "# A");
    EXPECT_EQ(sync(), "null");
    TempDir other;
    other.write("b.md", "# B");
    // Same id, different folder, and an empty list, so nothing is synced. Whatever happens to the
    // rows comes from the registration alone.
    EXPECT_EQ(call("sync_heading_index",
                   fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}","notePaths":[]}})",
                               ID,
                               other.path().native())),
              "null");
    // Empty for two reasons: the row for a.md belonged to the old folder, and b.md was never asked
    // for.
    EXPECT_EQ(index(), "");
    // The first folder is free again; a second id cannot take a folder that is registered.
    EXPECT_EQ(sync(), "null");
    // The sync just above moved the first id back to this folder. The upper-case spelling is taken
    // as another id, so it runs into the unique constraint on the path instead of matching the
    // existing row.
    EXPECT_EQ(call("sync_heading_index",
                   fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}"}})",
                               "67E55044-10B1-426F-9247-BB680E5FE0C8",
                               root().native())),
              "error: workspace path is already registered: UNIQUE constraint failed: "
              "workspaces.path");
}

TEST_F(HeadingIndexFixture, GetIndexedNoteHeadingsRefreshesOnlyThatNote) {
    // Repeated anchors get the first free number. The second "Plan" becomes "Plan-1", so the
    // heading whose text is "Plan-1" finds that taken and becomes "Plan-1-1", and the last "Plan"
    // skips to "Plan-2". A heading without text gets the anchor "heading".
    write("a.md", "# Plan\n# Plan\n# Plan-1\n# Plan\n#\n");
    // No sync comes first: the read itself registers the workspace and indexes the note.
    EXPECT_EQ(headings("a.md"),
              R"([{"ordinal":0,"text":"Plan","level":1,"anchor":"Plan"},)"
              R"({"ordinal":1,"text":"Plan","level":1,"anchor":"Plan-1"},)"
              R"({"ordinal":2,"text":"Plan-1","level":1,"anchor":"Plan-1-1"},)"
              R"({"ordinal":3,"text":"Plan","level":1,"anchor":"Plan-2"},)"
              R"({"ordinal":4,"text":"","level":1,"anchor":"heading"}])");
    EXPECT_EQ(headings("missing.md"), "[]");
    fs::remove(root() / "a.md");
    // The file is gone, so the read drops its rows and answers with an empty list, not with an
    // error or the old headings.
    EXPECT_EQ(headings("a.md"), "[]");
    EXPECT_EQ(index(), "");
    EXPECT_EQ(headings("/etc/passwd.md"), "error: notePath must be workspace-relative");

    // A note whose path leads out of the workspace through a link.
    TempDir outside;
    outside.write("secret.md", "# Secret");
    // "out/secret.md" has no leading slash and no "..", so the check on the text lets it through.
    // It takes the second check, on where the path really leads, to refuse it.
    fs::create_symlink(outside.path(), root() / "out");
    EXPECT_EQ(headings("out/secret.md"), "error: notePath resolves outside the workspace");
    // Naming the linked folder itself is refused as well, before anything in it is indexed.
    EXPECT_EQ(sync(R"(["out"])"), "error: notePath resolves outside the workspace");
    EXPECT_EQ(index(), "");
}

TEST_F(HeadingIndexFixture, RemoveForgetsTheWorkspaceAndALaterReadRegistersItAgain) {
    write("a.md", "# A");
    EXPECT_EQ(sync(), "null");
    EXPECT_EQ(call("remove_heading_workspace", fmt::format(R"({{"workspaceId":"{}"}})", ID)),
              "null");
    EXPECT_EQ(index(), "");
    // Removing an id that is no longer registered succeeds, so callers may repeat the command.
    EXPECT_EQ(call("remove_heading_workspace", fmt::format(R"({{"workspaceId":"{}"}})", ID)),
              "null");
    // The rows were removed, so this answer has to come from the file, read and indexed afresh.
    EXPECT_EQ(headings("a.md"), R"([{"ordinal":0,"text":"A","level":1,"anchor":"A"}])");
}

TEST_F(HeadingIndexFixture, AnUnchangedNoteIsNeitherReadNorWrittenAgain) {
    write("a.md", "# A");
    EXPECT_EQ(sync(), "null");
    // Opened after the first sync because the trigger needs the table to exist. The insert made by
    // that sync is thus not counted.
    RawDatabase raw(database());
    // Rows written again would get new rowids in a table that has them.
    raw.exec("CREATE TABLE marks(n INTEGER); CREATE TRIGGER mark AFTER INSERT ON note_headings "
             "BEGIN INSERT INTO marks VALUES(1); END;");
    EXPECT_EQ(sync(), "null");
    EXPECT_EQ(headings("a.md"), R"([{"ordinal":0,"text":"A","level":1,"anchor":"A"}])");
    EXPECT_EQ(raw.rows("SELECT count(*) FROM marks"), "0\n");
    write("a.md", "# A again");
    EXPECT_EQ(sync(), "null");
    // The new text has one heading, so taking the change inserts exactly one row.
    EXPECT_EQ(raw.rows("SELECT count(*) FROM marks"), "1\n");
}

TEST_F(HeadingIndexFixture, ArgumentAndIdentityErrorsComeFirst) {
    // Both arguments are bad here. The answer names the id, so the id is checked before the folder
    // is looked up.
    EXPECT_EQ(
        call("sync_heading_index", R"({"workspaceId":"nope","workspacePath":"/does/not/exist"})"),
        "error: workspaceId must be a UUID");
    EXPECT_EQ(call("sync_heading_index",
                   fmt::format(R"({{"workspaceId":"{}","workspacePath":"/does/not/exist"}})", ID)),
              "error: invalid workspace path: No such file or directory (os error 2)");
    EXPECT_EQ(call("sync_heading_index",
                   fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}","notePaths":5}})",
                               ID,
                               root().native())),
              "error: invalid args `notePaths` for command `sync_heading_index`: invalid type: "
              "integer `5`, expected a sequence");
    // The doubled braces leave "[{}]", a list holding an object. The list itself is accepted and
    // its element is what fails.
    EXPECT_EQ(call("sync_heading_index",
                   fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}","notePaths":[{{}}]}})",
                               ID,
                               root().native())),
              "error: invalid args `notePaths` for command `sync_heading_index`: invalid type: "
              "map, expected a string");
    // All four calls failed before a database was created. This has to be checked before the
    // removals below, which succeed and may create the file.
    EXPECT_FALSE(fs::exists(database()));
    // Other accepted spellings of a UUID: in braces, with the urn prefix, and without hyphens.
    // Nothing is registered under them, so "null" shows only that the id was accepted.
    for (const char* id : {"{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "67e5504410b1426f9247bb680e5fe0c8"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call("remove_heading_workspace", fmt::format(R"({{"workspaceId":"{}"}})", id)),
                  "null");
    }
}

// The refresh that note reads schedule, seen in the database once the runtime is idle.
TEST_F(HeadingIndexFixture, ANoteReadRefreshesThatNoteInTheBackground) {
    write("a.md", "# Before");
    EXPECT_EQ(sync(), "null");
    // The recorded path belongs to the process, not to m_app. If an earlier test left its own
    // there, the refresh would not reach this database, and the test could not tell anything. The
    // sync above comes first because it is what gets the path recorded.
    if (recorded_app_database_path() != database()) {
        GTEST_SKIP() << "needs a process of its own, as ctest runs each test";
    }
    write("a.md", "# After");
    EXPECT_TRUE(m_app
                    .call("read_and_extract",
                          fmt::format(R"({{"id":"a.md","baseDir":"{}","customExtensions":[]}})",
                                      root().native()))
                    .has_value());
    // The refresh runs apart from the read, so the index may be looked at only once the runtime is
    // idle. The assertion ends the test if that takes longer than 60 seconds.
    ASSERT_TRUE(m_app.app().runtime.wait_idle(std::chrono::seconds(60)));
    EXPECT_EQ(index(), "a.md: After|\n");

    // A folder that is not registered is left alone.
    TempDir other;
    other.write("b.md", "# B");
    EXPECT_TRUE(m_app
                    .call("read_and_extract",
                          fmt::format(R"({{"id":"b.md","baseDir":"{}","customExtensions":[]}})",
                                      other.path().native()))
                    .has_value());
    ASSERT_TRUE(m_app.app().runtime.wait_idle(std::chrono::seconds(60)));
    RawDatabase raw(database());
    // Counts across all workspaces, so a row for b.md would show up under any id. The one row is
    // a.md.
    EXPECT_EQ(raw.rows("SELECT count(*) FROM heading_index_notes"), "1\n");
}

TEST(HeadingIndexRefresh, DoesNothingBeforeAnyCommandComputedTheDatabasePath) {
    // The test needs a process in which no path was ever recorded, and a recorded one stays for
    // the tests that follow.
    if (recorded_app_database_path()) {
        GTEST_SKIP() << "needs a process of its own, as ctest runs each test";
    }
    TempDir data;
    TempDir workspace;
    workspace.write("a.md", "# A");
    InProcessApp app(data.path());
    // read_and_extract computes no database path; its refresh must find none.
    EXPECT_TRUE(app.call("read_and_extract",
                         fmt::format(R"({{"id":"a.md","baseDir":"{}","customExtensions":[]}})",
                                     workspace.path().native()))
                    .has_value());
    ASSERT_TRUE(app.app().runtime.wait_idle(std::chrono::seconds(60)));
    EXPECT_FALSE(recorded_app_database_path().has_value());
    EXPECT_FALSE(fs::exists(data.path() / "vellaris.sqlite"));
}

TEST(HeadingIndexLock, AJobThatThrowsPoisonsItForEveryLaterJob) {
    TempDir data;
    TempDir workspace;
    workspace.write("a.md", "# A");
    InProcessApp app(data.path());
    // A reference into the app's own state, so it must not be used after app is gone.
    HeadingIndexState& state = *app.backend().states().get<HeadingIndexState>();
    const auto call = [&app](const std::string& name, const std::string& args) {
        return app.call_text(name, args);
    };
    const std::string sync_args = fmt::format(
        R"({{"workspaceId":"{}","workspacePath":"{}"}})", ID, workspace.path().native());
    ASSERT_EQ(call("sync_heading_index", sync_args), "null");

    bool thrown = false;
    // exchange() returns the old value, so only the first job throws. The failures after it
    // therefore come from the lock and not from the probe throwing again.
    state.set_job_probe([&thrown] {
        if (!std::exchange(thrown, true)) {
            throw std::runtime_error("disk on fire");
        }
    });
    // The exception comes back as an ordinary error answer carrying its text. The task number
    // varies from run to run, hence the pattern.
    EXPECT_THAT(
        call("remove_heading_workspace", fmt::format(R"({{"workspaceId":"{}"}})", ID)),
        ::testing::MatchesRegex("error: task [0-9]+ panicked with message \"disk on fire\""));
    // One call for each command, the reading one included. Going through all three also shows that
    // a failed attempt does not clear the poison.
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"sync_heading_index", sync_args},
             {"remove_heading_workspace", fmt::format(R"({{"workspaceId":"{}"}})", ID)},
             {"get_indexed_note_headings",
              fmt::format(R"({{"workspaceId":"{}","workspacePath":"{}","notePath":"a.md"}})",
                          ID,
                          workspace.path().native())}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, args), "error: poisoned lock: another task failed inside");
    }

    // The refresh does nothing either, even with a path recorded and a change to take.
    workspace.write("a.md", "# Changed");
    // Called directly, so there is no command answer to inspect: it must return without throwing,
    // and the old row read below shows that it changed nothing.
    refresh_heading_index(state, workspace.path(), std::nullopt);
    RawDatabase raw(data.path() / "vellaris.sqlite");
    EXPECT_EQ(raw.rows("SELECT text FROM note_headings"), "A\n");
}

}  // namespace
}  // namespace vellaris::sqlite
