#include "markdown/notes/outline.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::invoke_tool;
using testing::TempDir;

std::string outline_text(std::string_view text) {
    std::string out;
    for (const OutlineHeading& heading : note_outline(text)) {
        out += std::to_string(heading.line) + ":" + std::to_string(heading.level) + ":" +
               heading.text + ";";
    }
    return out;
}

TEST(NoteOutline, ListsAtxHeadingsOutsideFencesWithTheirLines) {
    const std::pair<std::string, std::string> cases[] = {
        {"# Title\ntext\n## Part ##\n###\n", "1:1:Title;3:2:Part;"},
        {"# Title\r\ntext\r\n## Part ##\r\n###\r\n", "1:1:Title;3:2:Part;"},
        {"# C#\n## F# and C# #\n# #hash\n# a # b", "1:1:C#;2:2:F# and C#;3:1:#hash;4:1:a # b;"},
        {"####### seven\n#word\n  # indented\n#\tTab\n###### six  \t", "4:1:Tab;5:6:six;"},
        {"# One\n```\n# not\n```\n# Two\n~~~\n# not\n~~~\n  ```js\n# not\n```\n# Three",
         "1:1:One;5:1:Two;12:1:Three;"},
        {"---\ntitle: x\n---\n# After frontmatter", "4:1:After frontmatter;"},
        {"#  \u3000 \n# \u00A0Wide\u3000", "2:1:Wide;"},
        {"", ""},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outline_text(text), want);
    }
}

TEST(GetNoteOutline, AnswersHeadingObjectsAndRefusesInvalidUtf8) {
    TempDir temp;
    temp.write("n.md", "# Title\n\n## Part ##\n");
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

TEST(NoteFileFingerprint, MatchesTheNoteTimestampsOrAnswersNull) {
    TempDir temp;
    const auto note = temp.write("n.md", "abc");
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
    EXPECT_EQ(call("old.md"), R"({"modified":0,"modified_nanos":0,"size":0})");
    EXPECT_EQ(call(""), "null");
    EXPECT_EQ(call("none.md"), "null");
    EXPECT_EQ(call("n.md/x"), "null");
    const std::string read = app.call_text("read_and_extract",
                                           R"({"id":"n.md","baseDir":")" + temp.path().native() +
                                               R"(","customExtensions":[]})");
    EXPECT_NE(read.find(R"("modified":1700000000,"modified_nanos":42,"size":3,)"),
              std::string::npos)
        << read;
}

}  // namespace
}  // namespace vellaris::markdown
