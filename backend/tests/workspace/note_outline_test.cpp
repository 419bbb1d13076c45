/*
 * Asks for note outlines and file fingerprints and compares the answers with exact text. Each test
 * writes its notes into its own temporary directory first. Two tests begin with invoke_tool, which
 * gives an exit status and output ending in a newline, then switch to an InProcessApp on the same
 * directory, whose text has no such newline and shows failures behind "error: ". The remaining
 * test uses the app alone to probe the workspace boundary.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::invoke_tool;
using testing::TempDir;

TEST(GetNoteOutline, AnswersHeadingObjectsAndRefusesInvalidUtf8) {
    TempDir temp;
    temp.write("n.md", "# Title\n\n## Part ##\n");
    // The byte E9 opens a three-byte UTF-8 sequence, but a newline follows it, so the note cannot
    // be decoded.
    temp.write("bad.md", "# Caf\xE9\n");
    const auto result =
        invoke_tool({"--data-dir",
                     temp.path(),
                     "get_note_outline",
                     R"({"workspacePath":")" + temp.path().native() + R"(","fileId":"n.md"})"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              R"([{"level":1,"text":"Title","line":1},{"level":2,"text":"Part","line":3}])"
              "\n");

    InProcessApp app(temp.path());
    const auto call = [&](const std::string& id) {
        return app.call_text("get_note_outline",
                             R"({"workspacePath":")" + temp.path().native() + R"(","fileId":")" +
                                 id + "\"}");
    };
    EXPECT_EQ(call("bad.md"), "error: stream did not contain valid UTF-8");
    EXPECT_EQ(call("none.md"), "error: No such file or directory (os error 2)");
}

TEST(NoteCommands, ReadOnlyInsideTheWorkspace) {
    TempDir temp;
    const fs::path root = temp.path() / "ws";
    temp.write("ws/n.md", "# In\n");
    temp.write("outside/secret.md", "# Secret\n");
    // One link is the last component of the path and the other is a folder in its middle, so both
    // ways of leaving through a link are tried.
    fs::create_symlink(temp.path() / "outside" / "secret.md", root / "link.md");
    fs::create_symlink(temp.path() / "outside", root / "linked");
    InProcessApp app(temp.path());
    const std::string base = root.native();
    const std::string outside = "error: path must stay within the workspace";
    const std::string resolves = "error: path resolves outside the workspace";
    // The first two ids are refused for how they are written. The other two look like plain
    // relative paths, and only following the links shows where they lead, hence the second
    // message.
    const std::pair<std::string, std::string> cases[] = {
        {"../outside/secret.md", outside},
        {"/etc/passwd", outside},
        {"link.md", resolves},
        {"linked/secret.md", resolves},
    };
    for (const auto& [id, want] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(app.call_text("get_note_outline",
                                R"({"workspacePath":")" + base + R"(","fileId":")" + id + "\"}"),
                  want);
        EXPECT_EQ(app.call_text("note_file_fingerprint",
                                R"({"baseDir":")" + base + R"(","id":")" + id + "\"}"),
                  want);
    }
    // A plain note in the same workspace still answers, so the refusals above do not come from a
    // command that refuses everything.
    EXPECT_EQ(
        app.call_text("get_note_outline", R"({"workspacePath":")" + base + R"(","fileId":"n.md"})"),
        R"([{"level":1,"text":"In","line":1}])");
}

TEST(NoteFileFingerprint, MatchesTheNoteTimestampsOrAnswersNull) {
    TempDir temp;
    const auto note = temp.write("n.md", "abc");
    // utimensat takes the access time first and the modification time second; giving both the same
    // value keeps the order from mattering.
    const timespec times[2] = {{1700000000, 42}, {1700000000, 42}};
    ASSERT_EQ(utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
    const auto old = temp.write("old.md", "");
    const timespec before_epoch[2] = {{-5, 7}, {-5, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), before_epoch, 0), 0);

    const auto result =
        invoke_tool({"--data-dir",
                     temp.path(),
                     "note_file_fingerprint",
                     R"({"baseDir":")" + temp.path().native() + R"(","id":"n.md"})"});
    EXPECT_EQ(result.out,
              R"({"modified":1700000000,"modified_nanos":42,"size":3})"
              "\n");

    InProcessApp app(temp.path());
    const auto call = [&](const std::string& id) {
        return app.call_text("note_file_fingerprint",
                             R"({"baseDir":")" + temp.path().native() + R"(","id":")" + id + "\"}");
    };
    // Five seconds before the epoch is reported as 0, and the 7 nanoseconds are dropped with it
    // instead of being paired with a clamped second.
    EXPECT_EQ(call("old.md"), R"({"modified":0,"modified_nanos":0,"size":0})");
    // An empty id, a missing note and a path that runs through a regular file give null, whereas
    // leaving the workspace is an error in the test above.
    EXPECT_EQ(call(""), "null");
    EXPECT_EQ(call("none.md"), "null");
    EXPECT_EQ(call("n.md/x"), "null");
    const std::string read = app.call_text("read_and_extract",
                                           R"({"id":"n.md","baseDir":")" + temp.path().native() +
                                               R"(","customExtensions":[]})");
    // Reading the note must report the same three values as its fingerprint, down to the 42
    // nanoseconds, or comparing the two would show a change that never happened.
    EXPECT_NE(read.find(R"("modified":1700000000,"modified_nanos":42,"size":3,)"),
              std::string::npos)
        << read;
}

}  // namespace
}  // namespace vellaris::workspace
