/*
 * Tests the chat backup command and the command that splits a file into frontmatter and body. Some
 * cases run the tool as a process to pin its exact output, others call the app or the backup
 * function in the test's own process. The backup cases check both the answer and the disk, because
 * a refusal must leave no folder, partial file or overwritten backup behind. The reading cases
 * compare whole JSON answers, error texts included.
 */
#include <regex>

#include <sys/resource.h>

#include "support/invoke_fixture.hpp"
#include "workspace/chat_backup.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::invoke_tool;
using testing::TempDir;

// The parameter type lets callers write a braced list of key and value pairs, which becomes a JSON
// object before it is dumped.
std::string args_json(const ordered_json& args) {
    return dump_json(args);
}

TEST(BackupChatDatabase, WritesTheDataUnchangedIntoANewBackupsFolder) {
    TempDir temp;
    // Non-ASCII text and a CR LF would show any re-encoding or newline translation on the way to
    // the file.
    const std::string data = "{\"chats\":[\"héllo\"]}\r\n";
    const auto result = invoke_tool({"--data-dir",
                                     temp.path(),
                                     "backup_chat_database",
                                     args_json({{"workspacePath", temp.path().native()},
                                                {"chatData", data},
                                                {"databaseName", "chats"}})});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string folder = (temp.path() / ".vellaris" / "backups").native();
    // The time is matched by its shape because the tool takes it from the clock. The file's path
    // and the folder's path are both absolute, and the answer ends in one newline.
    const std::regex shape(
        R"(\{"path":")" + folder +
        R"(/chats-\d{4}-\d{2}-\d{2} \d{2}-\d{2}\.json","vellaris_folder_path":")" + folder +
        "\"\\}\n");
    EXPECT_TRUE(std::regex_match(result.out, shape)) << result.out;
    const auto answer = parse_json(result.out);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(testing::read_text(answer->root["path"].get<std::string>()), data);
}

TEST(BackupChatDatabase, NamesTheFileAfterTheLocalMinute) {
    std::tm time{};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 are March 2025, while day, hour and
    // minute stand as they are.
    time.tm_year = 125;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 9;
    time.tm_min = 15;
    EXPECT_EQ(chat_backup_file_name("chats", time), "chats-2025-03-07 09-15.json");
}

TEST(BackupChatDatabase, NeverReplacesABackupOfTheSameMinute) {
    TempDir temp;
    // Retried in the rare case that the two calls fall into different minutes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto first = backup_chat_database(temp.path().native(), "first", "db");
        ASSERT_TRUE(first.has_value()) << first.error().message;
        const auto second = backup_chat_database(temp.path().native(), "second", "db");
        if (second.has_value()) {
            ASSERT_NE(second->path, first->path);
            continue;
        }
        EXPECT_EQ(second.error().message, "Failed to write backup file: File exists (os error 17)");
        // The error alone would not prove that the older backup survived, so its text is read
        // back.
        EXPECT_EQ(testing::read_text(first->path), "first");
        return;
    }
    FAIL() << "every attempt crossed a minute boundary";
}

TEST(BackupChatDatabase, RefusesBadPlacesAndNamesWithoutCreatingAnything) {
    TempDir temp;
    InProcessApp app(temp.path());
    const auto file = temp.write("file.txt", "x");
    const std::string missing = (temp.path() / "missing").native();
    // The rows fail at different stages: a missing workspace, a workspace that is a file, a name
    // with path separators and an absent argument. The third has a valid workspace, so the name is
    // what stops it.
    const std::pair<ordered_json, std::string> cases[] = {
        {{{"workspacePath", missing}, {"chatData", "{}"}, {"databaseName", "chats"}},
         "error: Workspace path does not exist: " + missing},
        {{{"workspacePath", file.native()}, {"chatData", "{}"}, {"databaseName", "chats"}},
         "error: Not a directory (os error 20)"},
        {{{"workspacePath", temp.path().native()},
          {"chatData", "{}"},
          {"databaseName", "../../escaped"}},
         "error: Failed to write backup file: the database name must be a plain file name"},
        {{{"workspacePath", temp.path().native()}, {"chatData", "{}"}},
         "error: invalid args `databaseName` for command `backup_chat_database`: command "
         "backup_chat_database missing required key databaseName"},
    };
    for (const auto& [args, want] : cases) {
        SCOPED_TRACE(args_json(args));
        EXPECT_EQ(app.call_text("backup_chat_database", args_json(args)), want);
    }
    // Shows that the database name is checked before .vellaris is made, and that a missing
    // workspace is not created on demand.
    EXPECT_FALSE(fs::exists(temp.path() / ".vellaris"));
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST(BackupChatDatabase, RefusesAVellarisFolderThatLeadsOutOfTheWorkspace) {
    TempDir temp;
    InProcessApp app(temp.path());
    fs::create_directories(temp.path() / "ws");
    // The link's target already holds a backups folder, so the write would succeed if the link
    // were followed; a missing folder cannot be what stops it.
    fs::create_directories(temp.path() / "elsewhere" / "backups");
    fs::create_symlink(temp.path() / "elsewhere", temp.path() / "ws" / ".vellaris");
    EXPECT_EQ(app.call_text("backup_chat_database",
                            args_json({{"workspacePath", (temp.path() / "ws").native()},
                                       {"chatData", "{}"},
                                       {"databaseName", "chats"}})),
              "error: path resolves outside the workspace");
    EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere" / "backups"));
}

TEST(BackupChatDatabase, AFailedWriteLeavesNoPartialBackup) {
    TempDir temp;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the file size limit raises SIGXFSZ, which ends the process by default. Ignoring
    // it makes the write fail with EFBIG, error 27, and that is the error under test.
    auto* const previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so a process without privileges can raise it again. The 4096
    // bytes exceed the limit of 1024, so the write can fail after part of the text is on disk.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = backup_chat_database(temp.path().native(), std::string(4096, 'x'), "big");
    // The limit and the signal handler are put back before the first assertion, since a failing
    // ASSERT returns at once and would leave the later tests limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to write backup file: File too large (os error 27)");
    // The folder made for the backup stays, but no file with the first 1024 bytes is left in it.
    EXPECT_TRUE(fs::is_empty(temp.path() / ".vellaris" / "backups"));
}

TEST(ReadFileContentsAsync, SplitsFrontmatterFromAnyFile) {
    TempDir temp;
    const auto note = temp.write("note.md", "---\ntitle: A\n---\nText");
    const auto result = invoke_tool({"--data-dir",
                                     temp.path(),
                                     "read_file_contents_async",
                                     args_json({{"path", note.native()}})});
    EXPECT_EQ(result.out, "[\"title: A\",\"Text\"]\n");

    InProcessApp app(temp.path());
    // The first element is null when there is no closed block, and the body is then the whole
    // text, as in the unterminated row. Line ends are normalised inside the block alone: the body
    // keeps its blank line and CR LF. In the invalid row FF gives one U+FFFD and the cut-off
    // sequence E2 82 gives one more, not two.
    const std::pair<std::string, std::string> cases[] = {
        {"---\ntitle: A\n---\nText", R"(["title: A","Text"])"},
        // A byte-order mark does not hide the block; CR LF lines keep no "\r".
        {"\xEF\xBB\xBF---\ntitle: A\n---\nText", R"(["title: A","Text"])"},
        {"---\r\ntitle: A\r\n---\r\nbody", R"(["title: A","body"])"},
        {"---\r\na: 1\r\nb: 2\r\n---\r\n\r\nbody\r\n", R"(["a: 1\nb: 2","\r\nbody\r\n"])"},
        {"a\xFF\xE2\x82z", "[null,\"a\uFFFD\uFFFDz\"]"},
        {"", R"([null,""])"},
        {"---\nunterminated\n", R"([null,"---\nunterminated\n"])"},
    };
    int index = 0;
    for (const auto& [content, want] : cases) {
        SCOPED_TRACE(content);
        const auto path = temp.write(std::to_string(index++) + ".txt", content);
        EXPECT_EQ(app.call_text("read_file_contents_async", args_json({{"path", path.native()}})),
                  want);
    }
    EXPECT_EQ(app.call_text("read_file_contents_async",
                            args_json({{"path", (temp.path() / "none").native()}})),
              "error: No such file or directory (os error 2)");
    EXPECT_EQ(
        app.call_text("read_file_contents_async", args_json({{"path", temp.path().native()}})),
        "error: Is a directory (os error 21)");
    // The JSON escape puts a NUL into the path. Cut off there, it would name the folder /tmp and
    // give "Is a directory"; the wanted answer is that the path is refused as invalid.
    EXPECT_EQ(app.call_text("read_file_contents_async", R"({"path":"/tmp\u0000/x"})"),
              "error: Invalid argument (os error 22)");
}

}  // namespace
}  // namespace vellaris::workspace
