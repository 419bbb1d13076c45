/*
 * Changes notes and folders through the app and checks both the answer and what is left on disk. A
 * few tests call the text helpers directly; the rest send commands to a StdioSession or an
 * InProcessApp, with the app's data and the workspace in separate temporary directories. Answers
 * carry either "ok" or "err", and a save is tied to the old text by an optional expected content.
 * The last two tests look past the answer: one at a write that fails halfway, the other at what
 * the workspace watcher reports after a save.
 */
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "markdown/notes/note_save_text.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"
#include "workspace/internal_writes.hpp"
#include "workspace/notes/note_create.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::InProcessApp;
using testing::StdioSession;
using testing::TempDir;

// Binary mode keeps line endings and odd bytes as they are. A missing file reads as an empty
// string, so comparing with "" would not prove that the file exists.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(UnescapeMarkdown, DropsEditorEscapesOutsideCodeAndMath) {
    // A backslash goes only before characters the editor escapes: "\q" stays and a doubled one
    // becomes single. At a line end it is dropped before a bare newline but kept before CRLF.
    // Between fences or $$ lines nothing changes, and unescaping resumes after the closing line,
    // so "\# out" loses its backslash while "\# code" keeps it. Opening and closing lines need not
    // be indented alike, as the tilde and $$ cases show.
    const std::pair<const char*, const char*> cases[] = {
        {"\\# Title\n", "# Title\n"},
        {"1\\. item\n", "1. item\n"},
        {"a \\*b\\* \\_c\\_ \\[x\\] \\+ \\! \\` \\-\n", "a *b* _c_ [x] + ! ` -\n"},
        {"keep \\q and \\\\\n", "keep \\q and \\\n"},
        {"line ends\\\nnext", "line ends\nnext"},
        {"crlf\\\r\n", "crlf\\\r\n"},
        {"```\n\\# code\\\n```\n\\# out\n", "```\n\\# code\\\n```\n# out\n"},
        {"  ~~~\n\\*\n~~~\n", "  ~~~\n\\*\n~~~\n"},
        {"$$\n\\#\n $$ \n\\#", "$$\n\\#\n $$ \n#"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(markdown::unescape_markdown(input), expected);
    }
}

TEST(HeadingLinkTarget, UsesSlashesDropsMdAndEncodesLinkCharacters) {
    // Both ".md" endings are removed, not just the last one, and the backslash becomes a slash.
    EXPECT_EQ(markdown::heading_link_target("Folder\\Note.md.md", "Intro"), "Folder/Note#Intro");
    // The ending is matched by case, so "a.MD" keeps it. Characters with a meaning in links are
    // percent-encoded, while the space and é stay readable.
    EXPECT_EQ(markdown::heading_link_target("a.MD", "x #%[]| é"), "a.MD#x %23%25%5B%5D%7C é");
}

TEST(FileStem, KeepsTheLastComponentWithoutItsExtension) {
    // Only the last extension goes, a trailing slash is ignored, and a leading dot does not start
    // an extension, so ".md" is its own stem. Paths without a usable last name, here the empty
    // one, the root and one ending in "..", give no value, which callers must tell apart from an
    // empty stem.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Plans/list.txt", "list"},
        {"archive.tar.gz", "archive.tar"},
        {"Notes/Sub/", "Sub"},
        {"README", "README"},
        {".md", ".md"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const auto& [path, stem] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(workspace::file_stem(path), stem);
    }
}

class NoteWrites : public ::testing::Test {
protected:
    json call(const std::string& command, json args) { return m_session.call(command, args); }
    // Saves a note in the work directory; expected is the text the caller believes is on disk.
    json save(const std::string& id,
              const std::string& text,
              const std::optional<std::string>& expected) {
        json args = {{"baseDir", work.path().string()},
                     {"id", id},
                     {"markdown", text},
                     {"customExtensions", json::array()}};
        // Without an expected text the key is left out altogether, and the save then goes ahead
        // whatever the note holds. An empty string is still sent and does count as an expectation.
        if (expected) {
            args["expectedCurrentContent"] = *expected;
        }
        return call("save_and_extract", args);
    }

    // The order of these members matters: the session's arguments use data, so data must be built
    // first, and as members are destroyed in reverse, the session ends before its directories go.
    TempDir data;
    TempDir work;
    StdioSession m_session{{"--data-dir", data.path().string()}};
};

TEST_F(NoteWrites, SaveChecksTheExpectedContentAndAnswersTheExtraction) {
    work.write("n.md", "old\n");
    EXPECT_EQ(save("n.md", "other", std::string("stale\n"))["err"],
              "the note changed before the operation could be applied");
    // A refused save must leave the note as it was, which the error alone would not show.
    EXPECT_EQ(read_all(work.path() / "n.md"), "old\n");

    // The expected text now matches the disk. The text sent has an escaped "\# Head", so the
    // checks below also show that escapes are removed before writing.
    const json saved = save(
        "n.md", "---\ntitle: T\n---\n\\# Head\nsee [[b]] #tag\n- [x] done\n", std::string("old\n"));
    ASSERT_TRUE(saved.contains("ok")) << saved;
    EXPECT_EQ(read_all(work.path() / "n.md"),
              "---\ntitle: T\n---\n# Head\nsee [[b]] #tag\n- [x] done\n");
    const auto& answer = saved["ok"];
    std::vector<std::string> keys;
    // json is the ordered variant here, so this walk gives the keys in the order of the answer and
    // the comparison fixes that order too.
    for (const auto& [key, value] : answer[0].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"links",
                                        "tasks",
                                        "tags",
                                        "category",
                                        "name",
                                        "content_stats",
                                        "markdown",
                                        "renamed_headings"}));
    EXPECT_EQ(answer[0]["links"], json::array({"b.md"}));
    EXPECT_EQ(answer[0]["tasks"],
              json({{"complete", json::array({"- [x] done"})}, {"incomplete", json::array()}}));
    EXPECT_EQ(answer[0]["tags"], json::array({"tag"}));
    EXPECT_EQ(answer[0]["name"], "n.md");
    // The file keeps its frontmatter, but the answered markdown starts after it; the frontmatter
    // comes separately in the second element.
    EXPECT_EQ(answer[0]["markdown"], "# Head\nsee [[b]] #tag\n- [x] done\n");
    EXPECT_EQ(answer[1], json({{"frontmatter", "title: T"}}));
    EXPECT_EQ(answer[2]["id"], "n.md");
    EXPECT_EQ(answer[2]["size"], fs::file_size(work.path() / "n.md"));

    // New notes get their folders; a missing file fails the check with the OS text.
    EXPECT_EQ(save("A/B/new.md", "x", std::nullopt)["ok"][2]["id"], "A/B/new.md");
    // Expecting empty text does not match a missing note. The empty file just below does match, so
    // "empty" and "absent" stay distinct.
    EXPECT_EQ(save("gone.md", "x", std::string(""))["err"],
              "No such file or directory (os error 2)");
    work.write("empty.md", "");
    EXPECT_TRUE(save("empty.md", "now", std::string("")).contains("ok"));
    work.write("crlf.md", "a\r\n");
    // Line endings are compared as they are: "a\r\n" on disk is not "a\n", so the save is refused.
    EXPECT_EQ(save("crlf.md", "b", std::string("a\n"))["err"],
              "the note changed before the operation could be applied");
    EXPECT_EQ(save("../out.md", "x", std::nullopt)["err"], "path must stay within the workspace");

    // A dangling link in the note's place is never written through, inside
    // the workspace or out of it.
    fs::create_symlink(work.path() / "target.md", work.path() / "link.md");
    // This link points inside the workspace, so it passes the boundary check and fails because its
    // name is taken. The next one points outside and is stopped earlier, with another message.
    EXPECT_EQ(save("link.md", "x", std::nullopt)["err"], "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(work.path() / "target.md"));
    fs::create_symlink(work.path() / "../escaped.md", work.path() / "out.md");
    EXPECT_EQ(save("out.md", "x", std::nullopt)["err"], "path resolves outside the workspace");
    EXPECT_FALSE(fs::exists(work.path() / "../escaped.md"));
}

TEST_F(NoteWrites, ARenamedHeadingRewritesTheNotesOwnLinks) {
    // The four links cover the full path, the path in other case with an extension and alias, the
    // bare heading and the note's short name.
    const std::string before =
        "# Intro\n[[Folder/Note#Intro]] [[folder/note.md#Intro|see]] [[#Intro]] [[Note#Intro]]\n";
    work.write("Folder/Note.md", before);
    // The text sent renames the heading but leaves its links at Intro. Both links that give the
    // full path are moved to Overview, and the alias "see" survives; "[[#Intro]]" and
    // "[[Note#Intro]]" are stored as sent.
    const json saved = save(
        "Folder/Note.md",
        "# Overview\n[[Folder/Note#Intro]] [[Folder/Note#Intro|see]] [[#Intro]] [[Note#Intro]]\n",
        before);
    ASSERT_TRUE(saved.contains("ok")) << saved;
    // Each entry is a pair of old and new heading text.
    EXPECT_EQ(saved["ok"][0]["renamed_headings"], json::parse(R"([["Intro","Overview"]])"));
    EXPECT_EQ(read_all(work.path() / "Folder/Note.md"),
              "# Overview\n[[Folder/Note#Overview]] [[Folder/Note#Overview|see]] [[#Intro]] "
              "[[Note#Intro]]\n");

    // Two headings renamed at once follow nothing.
    work.write("two.md", "# A\n# B\n");
    // The key is still present with an empty list, so a reader of the answer need not handle its
    // absence.
    EXPECT_EQ(save("two.md", "# C\n# D\n", std::nullopt)["ok"][0]["renamed_headings"],
              json::array());
}

TEST_F(NoteWrites, CreatorsPickTheNextFreeName) {
    const std::string base = work.path().string();
    const json ext = json::array();
    // With "Idea" and "Idea 1" both taken, the first free name is "Idea 2".
    work.write("Notes/Idea.md", "");
    work.write("Notes/Idea 1.md", "");
    const json created = call("create_note_with_content",
                              {{"baseDir", base},
                               {"id", "Notes/Idea.md"},
                               {"markdown", "\\# Hi"},
                               {"customExtensions", ext}});
    ASSERT_TRUE(created.contains("ok")) << created;
    EXPECT_EQ(created["ok"][0],
              json({{"id", "Notes/Idea 2.md"},
                    {"name", "Idea 2.md"},
                    {"file_type", "file"},
                    {"category", "notes"}}));
    // Creating answers without the text. The copy command further down does return it, so the two
    // answers cannot be handled alike.
    EXPECT_FALSE(created["ok"][2].contains("markdown"));
    EXPECT_EQ(created["ok"][2]["name"], "Idea 2.md");
    // Content given at creation is unescaped as in a save: "\# Hi" is stored as "# Hi".
    EXPECT_EQ(read_all(work.path() / "Notes/Idea 2.md"), "# Hi");
    const auto id_of = [&](const json& answer) {
        return answer["ok"][0]["id"];
    };
    // The given extension is replaced by ".md", and the Plans folder, which did not exist, is made
    // on the way.
    EXPECT_EQ(id_of(call("create_note_with_content",
                         {{"baseDir", base},
                          {"id", "Plans/list.txt"},
                          {"markdown", ""},
                          {"customExtensions", ext}})),
              "Plans/list.md");
    // A trailing slash does not ask for a folder; the last name becomes the note "Sub.md".
    EXPECT_EQ(id_of(call("create_note_with_content",
                         {{"baseDir", base},
                          {"id", "Notes/Sub/"},
                          {"markdown", ""},
                          {"customExtensions", ext}})),
              "Notes/Sub.md");
    EXPECT_EQ(
        call("create_note_with_content",
             {{"baseDir", base}, {"id", ""}, {"markdown", ""}, {"customExtensions", ext}})["err"],
        "path must stay within the workspace");

    EXPECT_EQ(id_of(call("create_predefined_note", {{"baseDir", base}, {"id", "Daily/d.md"}})),
              "Daily/d.md");
    work.write("Daily/d.md", "kept");
    // Asking again for a predefined note gives back the same id with no number added. The text
    // written in between must survive, so an existing note is reused, not created anew.
    EXPECT_EQ(id_of(call("create_predefined_note", {{"baseDir", base}, {"id", "Daily/d.md"}})),
              "Daily/d.md");
    EXPECT_EQ(read_all(work.path() / "Daily/d.md"), "kept");

    const std::string inbox = (work.path() / "Inbox").string();
    // path is absolute and names a folder that does not exist yet, while the answered id is
    // relative to baseDir.
    EXPECT_EQ(id_of(call("create_untitled", {{"path", inbox}, {"baseDir", base}})),
              "Inbox/Untitled.md");
    // A null fileName means the same as a missing one, so the default name is used again and gets
    // the number 1.
    EXPECT_EQ(
        id_of(call("create_untitled", {{"path", inbox}, {"baseDir", base}, {"fileName", nullptr}})),
        "Inbox/Untitled 1.md");
    // A slash in fileName is kept as a folder below path.
    EXPECT_EQ(id_of(call("create_untitled",
                         {{"path", inbox}, {"baseDir", base}, {"fileName", "Ideas/Plan"}})),
              "Inbox/Ideas/Plan.md");
    // From Inbox, "../escape" and "a/../../b" would both land in the workspace root, still inside
    // it. They are refused all the same: a file name may not climb out of the folder given in
    // path.
    for (const char* outside : {"../escape", "/tmp/abs", "a/../../b"}) {
        EXPECT_EQ(call("create_untitled",
                       {{"path", inbox}, {"baseDir", base}, {"fileName", outside}})["err"],
                  "path must stay within the workspace")
            << outside;
    }

    EXPECT_EQ(id_of(call("create_template", {{"path", base}})), ".templates/Template.md");
    EXPECT_EQ(id_of(call("create_template", {{"path", base}})), ".templates/Template 1.md");
    // The .templates folder is made when needed, but the folder given in path must exist, unlike
    // Inbox above.
    EXPECT_EQ(call("create_template", {{"path", base + "/missing"}})["err"],
              "No such file or directory (os error 2)");

    work.write("report.md", "");
    // The content is sent as an array of byte values, so it can hold FF, which a JSON string could
    // not carry. An empty targetDir means the workspace root.
    const json copied = call("copy_markdown_file_to_workspace",
                             {{"targetDir", ""},
                              {"fileContent", {'a', 0xFF, '\n', '#', 't'}},
                              {"fileName", "report.md"},
                              {"baseDir", base},
                              {"customExtensions", ext}});
    ASSERT_TRUE(copied.contains("ok")) << copied;
    // Copies number their names in brackets, "report (1).md", unlike the creators above.
    EXPECT_EQ(copied["ok"][0]["id"], "report (1).md");
    // The file gets the bytes unchanged; only the text in the answer shows FF as a replacement
    // character.
    EXPECT_EQ(read_all(work.path() / "report (1).md"), "a\xFF\n#t");
    EXPECT_EQ(copied["ok"][2]["markdown"], "a\uFFFD\n#t");
    EXPECT_EQ(copied["ok"][2]["tags"], json::array({"t"}));
    EXPECT_EQ(id_of(call("copy_markdown_file_to_workspace",
                         {{"targetDir", "In"},
                          {"fileContent", json::array()},
                          {"fileName", "notes.txt"},
                          {"baseDir", base},
                          {"customExtensions", ext}})),
              "In/notes.md");

    // A dangling link takes a name: it is skipped, never written through.
    fs::create_symlink(work.path() / "../nowhere.md", work.path() / "Inbox/Untitled 2.md");
    // "Untitled" and "Untitled 1" exist and the link holds "Untitled 2". An existence test that
    // follows links calls that name free, so the search must count the link itself.
    EXPECT_EQ(id_of(call("create_untitled", {{"path", inbox}, {"baseDir", base}})),
              "Inbox/Untitled 3.md");
    EXPECT_FALSE(fs::exists(work.path() / "../nowhere.md"));
}

TEST_F(NoteWrites, FoldersAreCreatedOnceAndOnlyInside) {
    const std::string base = work.path().string();
    // The parent is made by hand because the command does not create missing parents, as the
    // "None/x" case below shows.
    fs::create_directory(work.path() / "Projects");
    EXPECT_EQ(
        call("create_folder_with_path", {{"baseDir", base}, {"id", "Projects/2024"}})["ok"][0],
        json({{"id", "Projects/2024"},
              {"name", "2024"},
              {"file_type", "directory"},
              {"category", "notes"}}));
    EXPECT_TRUE(fs::is_directory(work.path() / "Projects/2024"));
    // A folder asked for by name is never renamed to fit; a duplicate is an error. Only
    // create_new_folder looks for a free number.
    EXPECT_EQ(call("create_folder_with_path", {{"baseDir", base}, {"id", "Projects/2024"}})["err"],
              "folder already exists");
    EXPECT_EQ(call("create_folder_with_path", {{"baseDir", base}, {"id", "None/x"}})["err"],
              "No such file or directory (os error 2)");
    // Besides absolute and drive paths, a leading "." and a ".." anywhere are refused, even
    // "Notes/../x", which would stay inside the workspace.
    for (const char* refused :
         {"", "/Notes", "C:\\Notes", "C:Notes", "../Notes", "./Notes", "Notes/../x"}) {
        EXPECT_EQ(call("create_folder_with_path", {{"baseDir", base}, {"id", refused}})["err"],
                  "folder path must stay within the workspace")
            << refused;
    }
    fs::create_directory(work.path() / "Notes");
    // A "." in the middle is accepted, unlike one at the start, and is left out of the id. The
    // next case does the same for doubled and trailing slashes, so one folder does not get several
    // ids.
    EXPECT_EQ(
        call("create_folder_with_path", {{"baseDir", base}, {"id", "Notes/./x"}})["ok"][0]["id"],
        "Notes/x");
    EXPECT_EQ(
        call("create_folder_with_path", {{"baseDir", base}, {"id", "Notes//y/"}})["ok"][0]["id"],
        "Notes/y");

    const std::string deep = (work.path() / "Projects").string();
    fs::create_directory(work.path() / "Projects/New Folder");
    // A plain file blocks a name just as a folder does: "New Folder" is a directory, "New Folder
    // 1" a file, and so the result is number 2.
    std::ofstream(work.path() / "Projects/New Folder 1") << "a file";
    const json made = call("create_new_folder", {{"path", deep}, {"baseDir", base}});
    EXPECT_EQ(made["ok"][0],
              json({{"id", "Projects/New Folder 2"},
                    {"name", "New Folder 2"},
                    {"file_type", "directory"},
                    {"category", "notes"}}));
}

TEST(NoteSave, ASizeLimitedSaveKeepsTheOldNoteWhole) {
    TempDir data;
    TempDir work;
    const std::string old_text(100, 'o');
    const auto note = work.write("n.md", old_text);
    // In a child, so the limit and the registry it leaves are its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills a process that writes past the limit. Ignored, the write
        // fails with error 27 instead, which the app can report.
        signal(SIGXFSZ, SIG_IGN);
        // The current limits are read first so that only the soft one changes and the hard one is
        // set back as it was.
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // 1000 bytes lies between the old note's 100 and the new text's 5000, so the write breaks
        // off partway. Overwriting the note in place would already have destroyed it by then.
        limit.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        int status = 0;
        {
            // The inner block destroys the app before _exit, which runs no destructors itself.
            InProcessApp app(data.path());
            const std::string answer = app.call_text("save_and_extract",
                                                     json({{"baseDir", work.path().string()},
                                                           {"id", "n.md"},
                                                           {"markdown", std::string(5000, 'n')},
                                                           {"customExtensions", json::array()},
                                                           {"expectedCurrentContent", old_text}})
                                                         .dump());
            if (answer != "error: File too large (os error 27)") {
                // The two faults use separate bits, so an exit status of 3 means that both
                // happened.
                status |= 1;
            }
            // A failed save must take back its entry for this path, since an entry is there to
            // mark a write of the app's own and this one changed nothing.
            if (workspace::internal_writes().find(note.string(),
                                                  std::chrono::steady_clock::now())) {
                status |= 2;
            }
        }
        // _exit skips the child's copies of the TempDirs and the test runner's exit work, which
        // belong to the parent.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so that case is caught here before the status
    // is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong answer, 2: an entry remained";
    EXPECT_EQ(read_all(note), old_text);
}

TEST(NoteSave, TheWatcherIgnoresTheSaveButNotAnOutsideEditRightAfter) {
    TempDir data;
    TempDir work;
    work.write("n.md", "old");
    StdioSession session({"--data-dir", data.path().string()});
    ASSERT_EQ(
        session.call("start_workspace_watcher",
                     {{"workspacePath", work.path().string()}, {"ignoreDotFolders", false}})["ok"],
        nullptr);
    // The count is taken before the save, so an event caused by the save itself would not be
    // missed.
    const std::size_t from = session.line_count();
    ASSERT_TRUE(session
                    .call("save_and_extract",
                          {{"baseDir", work.path().string()},
                           {"id", "n.md"},
                           {"markdown", "saved by the app"},
                           {"customExtensions", json::array()},
                           {"expectedCurrentContent", "old"}})
                    .contains("ok"));
    // The temporary stream is flushed and closed at the end of this statement, so the outside edit
    // is on disk before the wait starts.
    std::ofstream(work.path() / "n.md", std::ios::app) << " and by someone else";
    const auto at = session.wait_for(
        [](const json& line) { return line.contains("event"); }, from, std::chrono::seconds(30));
    ASSERT_TRUE(at);
    // This shows that the edit gets through, but a report of the save might look the same; the
    // second half settles that.
    EXPECT_EQ(session.lines()[*at]["payload"],
              json::parse(R"({"events":[{"kind":"modify","path":"n.md","category":"notes"}]})"));

    // The save alone: nothing but the sentinel arrives.
    const std::size_t quiet = session.line_count();
    // No expected text is sent, because the note now also holds the outside edit.
    ASSERT_TRUE(session
                    .call("save_and_extract",
                          {{"baseDir", work.path().string()},
                           {"id", "n.md"},
                           {"markdown", "again"},
                           {"customExtensions", json::array()}})
                    .contains("ok"));
    // Silence cannot be waited for, so a second file supplies an event. The first event after the
    // save must be this creation alone; a report of the save would come before it or share its
    // list.
    work.write("sentinel.md", "s");
    const auto sentinel = session.wait_for(
        [](const json& line) { return line.contains("event"); }, quiet, std::chrono::seconds(30));
    ASSERT_TRUE(sentinel);
    EXPECT_EQ(
        session.lines()[*sentinel]["payload"],
        json::parse(R"({"events":[{"kind":"create","path":"sentinel.md","category":"notes"}]})"));
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace vellaris
