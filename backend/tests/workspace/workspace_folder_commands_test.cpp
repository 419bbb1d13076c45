/*
 * Drives the commands that create, check and delete workspace folders and that look after a
 * folder's .gitignore, .git and config.json, and calls the .gitignore line splitter directly. Most
 * tests compare the fixture's answer or error text and then look at the disk, since a command may
 * answer well and still touch too much. Failures that need a special setting get a process of
 * their own: an unprivileged one for permissions, a forked one for a file size limit. The expected
 * messages carry Linux error numbers.
 */
#include <csignal>
#include <regex>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/invoke_fixture.hpp"
#include "workspace/workspace_folders.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

using WorkspaceFolders = testing::InvokeFixture;

// The third group must begin with the version digit 4 and the fourth with 8, 9, a or b, the
// variant bits. Upper-case digits do not match.
const std::regex UUID_V4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(WorkspaceFolders, CreateWorkspaceMakesTheFolderAndItsDailyFolderWithAFreshUuid) {
    std::set<std::string> uuids;
    for (const std::string name : {"Notes", "Other"}) {
        const auto info = parse_json(answer("create_workspace", {{"name", name}, {"path", root}}));
        ASSERT_TRUE(info.has_value());
        // The exact count makes an additional key in the answer fail the test.
        EXPECT_EQ(info->root.size(), 3U);
        EXPECT_EQ(info->root["name"], name);
        EXPECT_EQ(info->root["path"], (root / name).native());
        const std::string uuid = info->root["uuid"];
        EXPECT_TRUE(std::regex_match(uuid, UUID_V4)) << uuid;
        uuids.insert(uuid);
        EXPECT_TRUE(fs::is_directory(root / name / "Daily"));
    }
    // The set drops repeats, so a size of two proves that the two uuids differ.
    EXPECT_EQ(uuids.size(), 2U);
    // The keys in their order.
    EXPECT_TRUE(answer("create_workspace", {{"name", "Third"}, {"path", root}})
                    .starts_with(R"({"name":"Third","uuid":")"));
}

TEST_F(WorkspaceFolders, CreateWorkspaceRefusesAnExistingFolderAndAMissingParent) {
    // keep.md has two uses: it shows that a refused call leaves the folder's content alone, and it
    // is the parent that is not a directory in the last row.
    m_temp.write("Taken/keep.md", "kept");
    // An empty name joined to root/Taken means that folder itself, so it is refused as existing.
    // With a missing parent the command fails rather than creating the whole chain.
    const struct {
        std::string name;
        fs::path path;
        std::string text;
    } cases[] = {
        {"Taken", root, "Failed to create workspace directory: File exists (os error 17)"},
        {"", root / "Taken", "Failed to create workspace directory: File exists (os error 17)"},
        {"New",
         root / "missing",
         "Failed to create workspace directory: No such file or directory (os error 2)"},
        {"New",
         root / "Taken" / "keep.md",
         "Failed to create workspace directory: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error("create_workspace", {{"name", c.name}, {"path", c.path}}), c.text)
            << c.name;
    }
    // A refused call must stop before the daily folder is made, or it would add one to a folder
    // that belongs to something else.
    EXPECT_FALSE(fs::exists(root / "Taken" / "Daily"));
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_EQ(testing::read_text(root / "Taken" / "keep.md"), "kept");
}

TEST_F(WorkspaceFolders, CreateWorkspaceExistingDirKeepsThePathAndAnyDailyEntry) {
    // The trailing slash has to survive into the answer: the path is given back as passed, not
    // normalised.
    const std::string path = root.native() + "/";
    const std::string first =
        answer("create_workspace_existing_dir", {{"name", "Mine"}, {"path", path}});
    EXPECT_TRUE(fs::is_directory(root / "Daily"));
    // The second call finds Daily already there and must still succeed. It gives another uuid, so
    // the answer does not depend on the first call.
    const std::string second =
        answer("create_workspace_existing_dir", {{"name", "Mine"}, {"path", path}});
    const auto a = parse_json(first);
    const auto b = parse_json(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->root["path"], path);
    EXPECT_EQ(b->root["path"], path);
    EXPECT_NE(a->root["uuid"], b->root["uuid"]);

    // A file named Daily is left alone.
    TempDir other;
    other.write("Daily", "a file");
    answer("create_workspace_existing_dir", {{"name", "x"}, {"path", other.path()}});
    EXPECT_EQ(testing::read_text(other.path() / "Daily"), "a file");

    // Only Daily itself is created; a missing workspace folder is an error and is not made on the
    // way.
    EXPECT_EQ(error("create_workspace_existing_dir", {{"name", "x"}, {"path", root / "missing"}}),
              "Failed to create Daily directory: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(WorkspaceFolders, ExistenceChecks) {
    m_temp.write("file.md", "x");
    fs::create_symlink(root / "file.md", root / "link");
    // The target root/gone is never created, so the link exists as an entry but leads nowhere.
    fs::create_symlink(root / "gone", root / "dangling");
    // Both checks follow links: a link to a file counts as existing but not as a directory, and a
    // dangling one counts as neither. A path below a regular file answers false instead of an
    // error.
    const struct {
        fs::path path;
        bool exists;
        bool is_directory;
    } cases[] = {
        {root, true, true},
        {root / "file.md", true, false},
        {root / "link", true, false},
        {root / "dangling", false, false},
        {root / "missing", false, false},
        {root / "file.md" / "below", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer("check_workspace_exists", {{"path", c.path}}), c.exists ? "true" : "false")
            << c.path;
        EXPECT_EQ(answer("check_directory_exists", {{"path", c.path}}),
                  c.is_directory ? "true" : "false")
            << c.path;
    }
}

TEST_F(WorkspaceFolders, DeleteWorkspaceRemovesTheTreeButNeverFollowsALink) {
    TempDir outside;
    outside.write("precious.md", "keep me");
    m_temp.write("ws/a/b/c.md", "x");
    m_temp.write("ws/.hidden", "x");
    // A removal that descended through this link would delete precious.md outside the workspace.
    // The second link points at the file directly, so both kinds are covered.
    fs::create_directory_symlink(outside.path(), root / "ws" / "a" / "to-outside");
    fs::create_symlink(outside.path() / "precious.md", root / "ws" / "file-link");
    EXPECT_EQ(answer("delete_workspace", {{"path", root / "ws"}}), "true");
    // symlink_status looks at the entry itself. A plain exists follows links and would also be
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "ws")));
    EXPECT_EQ(testing::read_text(outside.path() / "precious.md"), "keep me");

    // A link at the path itself goes, its target stays.
    fs::create_directory_symlink(outside.path(), root / "linked-ws");
    EXPECT_EQ(answer("delete_workspace", {{"path", root / "linked-ws"}}), "true");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked-ws")));
    EXPECT_EQ(testing::read_text(outside.path() / "precious.md"), "keep me");

    m_temp.write("plain.md", "x");
    // A regular file is refused and kept, with the same answer as a missing path, so false alone
    // does not tell the two apart.
    EXPECT_EQ(answer("delete_workspace", {{"path", root / "plain.md"}}), "false");
    EXPECT_EQ(answer("delete_workspace", {{"path", root / "missing"}}), "false");
    EXPECT_TRUE(fs::exists(root / "plain.md"));
}

TEST_F(WorkspaceFolders, DeleteWorkspaceAnswersFalseWhenAnEntryCannotBeRemoved) {
    // As an unprivileged user, a root-owned folder inside cannot be emptied.
    m_temp.write("ws/mine.md", "x");
    m_temp.write("ws/locked/inner.md", "x");
    // Everything on the way is opened to all users except locked, which others can list but not
    // change. The removal therefore reaches inner.md and fails there.
    ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(m_data.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((root / "ws").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((root / "ws" / "locked").c_str(), 0755), 0);
    const auto result =
        testing::run_process_unprivileged({VELLARIS_INVOKE_PATH,
                                           "--data-dir",
                                           m_data.path(),
                                           "delete_workspace",
                                           dump_json(ordered_json{{"path", root / "ws"}})});
    // An incomplete removal is an answer, not an error: the status stays 0 and the word false
    // carries the result.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "false\n");
    EXPECT_TRUE(fs::exists(root / "ws" / "locked" / "inner.md"));
}

TEST(GitIgnoreLines, SplitsLikeTheStandardLineSplitAndDropsTheVellarisLine) {
    // A final line end opens no further line, so "a\n" gives one line, while "\n" gives one empty
    // line. A carriage return is dropped only before a newline, so "a\r" keeps it. The /.vellaris
    // line goes only on an exact match after that: a trailing slash or a leading space saves it.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r", {"a\r"}},
        {"/.vellaris\n/.vellaris/\n /.vellaris\n/.vellaris", {"/.vellaris/", " /.vellaris"}},
        {"a\n\n/.vellaris\r\nb", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        // The position carries the scan from one call to the next, so it must start at 0 for each
        // text. An empty line still has to come back as a value, or the loop would end at the
        // first blank line.
        std::size_t position = 0;
        while (auto line = next_git_ignore_line(c.text, position)) {
            lines.push_back(*line);
        }
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(WorkspaceFolders, CreateGitIgnoreFileWritesTheDefaultsOrCleansAnExistingFile) {
    EXPECT_EQ(answer("create_git_ignore_file", {{"path", root}}), "true");
    const std::string defaults = testing::read_text(root / ".gitignore");
    EXPECT_EQ(defaults, "/.attachments\n/DS_Store\n/node_modules\n/.templates\n/.files");
    // The five entries take 13, 9, 13, 11 and 7 bytes, 53 in all, and the four newlines between
    // them make 57. There is no newline at the end.
    EXPECT_EQ(defaults.size(), 57U);

    // The kept lines are joined with "\n" and no final newline, and the file is written only if
    // that differs from what it holds. "node_modules\r\n/.vellaris\r\n*.log\r\n" keeps two lines
    // and becomes "node_modules\n*.log". "node_modules\n" loses nothing but its newline and still
    // counts as a change.
    const struct {
        std::string before;
        std::string after;
        bool rewritten;
    } cases[] = {
        {"/.vellaris\r\n/node_modules\r\n", "/node_modules", true},
        {"node_modules\r\n/.vellaris\r\n*.log\r\n", "node_modules\n*.log", true},
        {"node_modules", "node_modules", false},
        {"node_modules\n", "node_modules", true},
        {"", "", false},
        {"/.vellaris/\n /.vellaris", "/.vellaris/\n /.vellaris", false},
        // Not UTF-8: left untouched.
        {"\xff/.vellaris\n", "\xff/.vellaris\n", false},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const fs::path file = folder.write(".gitignore", c.before);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        // A rewrite in place keeps the inode; an untouched file keeps its time too.
        const timespec old_times[2] = {{1000, 0}, {1000, 0}};
        // Both times go back to second 1000, long past, so that a write during the call is sure to
        // move the modification time.
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
        EXPECT_EQ(answer("create_git_ignore_file", {{"path", folder.path()}}), "true");
        EXPECT_EQ(testing::read_text(file), c.after) << c.before;
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // Replacing the file by renaming a new one over it would change the inode.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec != 1000, c.rewritten) << c.before;
    }
}

TEST_F(WorkspaceFolders, CreateGitIgnoreFileFailsWhenTheFileCannotBeWritten) {
    m_temp.write("file", "x");
    EXPECT_EQ(error("create_git_ignore_file", {{"path", root / "file"}}),
              "Failed to create .gitignore file: Not a directory (os error 20)");
}

TEST_F(WorkspaceFolders, ReadAndUpdateGitIgnoreCreateAnEmptyFileWhenMissing) {
    // Here a read has a side effect: the missing .gitignore is created empty before its text is
    // answered.
    EXPECT_EQ(answer("read_git_ignore", {{"path", root}}), R"("")");
    EXPECT_TRUE(fs::is_regular_file(root / ".gitignore"));
    EXPECT_EQ(fs::file_size(root / ".gitignore"), 0U);

    TempDir other;
    EXPECT_EQ(answer("update_git_ignore", {{"path", other.path()}, {"content", ""}}), R"("")");
    EXPECT_EQ(fs::file_size(other.path() / ".gitignore"), 0U);

    EXPECT_EQ(answer("update_git_ignore", {{"path", root}, {"content", "a\r\nb"}}), R"("a\r\nb")");
    EXPECT_EQ(testing::read_text(root / ".gitignore"), "a\r\nb");
    // One byte replaces four, so the write must also cut the file to its new length.
    EXPECT_EQ(answer("update_git_ignore", {{"path", root}, {"content", "c"}}), R"("c")");
    EXPECT_EQ(answer("read_git_ignore", {{"path", root}}), R"("c")");

    // The file opens but cannot be decoded, which gives the "read" message. Below a regular file
    // the opening already fails, which gives the "create" message, for reads and updates alike.
    m_temp.write("bad/.gitignore", "\xfe");
    EXPECT_EQ(error("read_git_ignore", {{"path", root / "bad"}}),
              "Failed to read .gitignore file: stream did not contain valid UTF-8");
    m_temp.write("plain", "x");
    EXPECT_EQ(error("read_git_ignore", {{"path", root / "plain"}}),
              "Failed to create .gitignore file: Not a directory (os error 20)");
    EXPECT_EQ(error("update_git_ignore", {{"path", root / "plain"}, {"content", "x"}}),
              "Failed to create .gitignore file: Not a directory (os error 20)");
}

// A write that fails part-way (here at a file size limit, in a process of
// its own) leaves the old text whole: the file is never truncated first.
TEST_F(WorkspaceFolders, AFailedRewriteOfGitIgnoreOrConfigLeavesTheOldText) {
    // The file is relative to root, and the error has no newline at its end; the child adds the
    // one that the tool prints.
    struct Case {
        const char* command;
        ordered_json args;
        const char* file;
        const char* error;
    };
    // With 200 characters in it, either new text passes the limit of 100 bytes, so the write is
    // bound to fail.
    const std::string longer(200, 'n');
    const Case cases[] = {
        {"update_git_ignore",
         {{"path", root}, {"content", longer}},
         ".gitignore",
         "Failed to write .gitignore file: File too large (os error 27)"},
        {"set_folder_config",
         {{"folderPath", root}, {"config", {{"icon", longer}, {"pinned", true}}}},
         "config.json",
         "File too large (os error 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // These 20 bytes fit under the limit and are valid JSON, so the same old text can serve
        // both files.
        const std::string old_text = "{\n  \"pinned\": true\n}";
        m_temp.write(c.file, old_text);
        // The limit is set in a child because it sticks to the process: it would otherwise hit the
        // files written by later rows and tests.
        const pid_t child = ::fork();
        if (child == 0) {
            // Inherited by the command's process; a write past it fails.
            const rlimit limit{100, 100};
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, an oversized write returns error 27 instead of killing the
            // process, and an ignored signal stays ignored in a program started from here.
            const ProcessResult result = ::setrlimit(RLIMIT_FSIZE, &limit) == 0
                                             ? invoke(c.command, c.args)
                                             : ProcessResult{};
            // A failed expectation in the child would not reach the parent, so the verdict travels
            // as the exit status. _exit also skips the exit handlers and the buffered output
            // copied from the parent.
            _exit(result.status == 1 && result.err == std::string(c.error) + "\n" ? 0 : 1);
        }
        // If waiting fails, the value stays -1, which does not read as a normal exit, so the row
        // fails.
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the answer differs";
        EXPECT_EQ(testing::read_text(root / c.file), old_text);
    }
}

TEST_F(WorkspaceFolders, DeleteGitFolderRemovesGitAndThenTheGitIgnore) {
    // Neither entry, or the .gitignore alone: true, and the .gitignore stays.
    EXPECT_EQ(answer("delete_git_folder", {{"path", root}}), "true");
    m_temp.write(".gitignore", "x");
    EXPECT_EQ(answer("delete_git_folder", {{"path", root}}), "true");
    EXPECT_TRUE(fs::exists(root / ".gitignore"));

    m_temp.write(".git/objects/ab/cdef", "blob");
    m_temp.write(".git/HEAD", "ref");
    // The .gitignore that survived the previous call goes now, because this time there is a .git
    // to remove with it.
    EXPECT_EQ(answer("delete_git_folder", {{"path", root}}), "true");
    EXPECT_FALSE(fs::exists(root / ".git"));
    EXPECT_FALSE(fs::exists(root / ".gitignore"));

    // A .git file (a worktree's) or a link is removed alone.
    TempDir outside;
    // This HEAD lies behind the link made further down and shows whether the removal went through
    // it.
    outside.write("HEAD", "keep");
    TempDir worktree;
    worktree.write(".git", "gitdir: elsewhere");
    EXPECT_EQ(answer("delete_git_folder", {{"path", worktree.path()}}), "true");
    EXPECT_FALSE(fs::exists(worktree.path() / ".git"));
    TempDir linked;
    fs::create_directory_symlink(outside.path(), linked.path() / ".git");
    EXPECT_EQ(answer("delete_git_folder", {{"path", linked.path()}}), "true");
    EXPECT_FALSE(fs::exists(fs::symlink_status(linked.path() / ".git")));
    EXPECT_EQ(testing::read_text(outside.path() / "HEAD"), "keep");
}

TEST_F(WorkspaceFolders, DeleteGitFolderReportsAFailedRemovalOnStandardError) {
    m_temp.write("ws/.git/locked/HEAD", "ref");
    m_temp.write("ws/.gitignore", "x");
    ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(m_data.path().c_str(), 0777), 0);
    // Only .git itself is opened to others. The locked folder keeps the mode it was created with,
    // so its HEAD cannot be removed.
    ASSERT_EQ(::chmod((root / "ws" / ".git").c_str(), 0777), 0);
    const auto result =
        testing::run_process_unprivileged({VELLARIS_INVOKE_PATH,
                                           "--data-dir",
                                           m_data.path(),
                                           "delete_git_folder",
                                           dump_json(ordered_json{{"path", root / "ws"}})});
    // A failed removal shows in two places, false on standard output and the reason on standard
    // error, while the status stays 0.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "false\n");
    // The whole of standard error is compared, so a second complaint, say about the .gitignore,
    // would fail the test.
    EXPECT_EQ(result.err, "Failed to delete .git entry: Permission denied (os error 13)\n");
    EXPECT_TRUE(fs::exists(root / "ws" / ".gitignore"));
    EXPECT_TRUE(fs::exists(root / "ws" / ".git" / "locked" / "HEAD"));
}

}  // namespace
}  // namespace vellaris::workspace
