/*
 * Reads notes and plain files through the app's commands and checks the answers, the refusals and
 * the treatment of bytes that are not UTF-8. Files are written to a temporary directory, given
 * fixed modification times where the answer shows them, and read through invoke_tool or an
 * InProcessApp. A read_and_extract answer is an array of extraction, frontmatter and file
 * metadata, and it replaces bad bytes, while read_file and the outline refuse them or never get
 * that far for special files. Creation times cannot be set here, so they are masked before
 * comparing.
 */
#include <random>
#include <regex>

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

// The helper returns void because a fatal gtest assertion needs that. A failure leaves only this
// helper, so the calling test runs on and its time checks fail as well.
void set_modified(const fs::path& path, std::int64_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The creation time depends on when the test ran; everything else is exact.
std::string without_created(const std::string& text) {
    // Only digits are replaced, so a creation time that is missing, null or negative still makes
    // the comparison fail.
    return std::regex_replace(text, std::regex(R"("created":\d+)"), R"("created":C)");
}

TEST(ReadAndExtract, AnswersTheNoteTheFrontmatterAndTheFileTimes) {
    TempDir temp;
    const auto note = temp.write(
        "Daily/2024-05-01.md", "---\ntitle: Day\n---\n# Day #plan\n- [x] a\n- [ ] b\n[[Next|n]]\n");
    // The fraction is a quarter of a second, so a reader that drops or rescales the nanoseconds is
    // noticed.
    set_modified(note, 1714550400, 250000000);
    const auto result = invoke_tool({"--data-dir",
                                     temp.path(),
                                     "read_and_extract",
                                     R"({"id":"Daily/2024-05-01.md","baseDir":")" +
                                         temp.path().native() + R"(","customExtensions":[]})"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The frontmatter block takes 19 bytes and the body 39, which gives size 58 but char_count 39:
    // the statistics cover the body alone. The 11 words are runs between whitespace, 3 + 3 + 4 + 1
    // by line, as "[ ]" splits in two and "[x]" does not.
    EXPECT_EQ(without_created(result.out),
              R"([{"links":["Next.md"],"tasks":{"complete":["- [x] a"],"incomplete":["- [ ] b"]},)"
              R"("markdown":"# Day #plan\n- [x] a\n- [ ] b\n[[Next|n]]\n","tags":["plan"],)"
              R"("category":"daily","content_stats":{"word_count":11,"char_count":39,)"
              R"("line_count":4,"reading_time_secs":3}},{"frontmatter":"title: Day"},)"
              R"({"id":"Daily/2024-05-01.md","modified":1714550400,"modified_nanos":250000000,)"
              R"("size":58,"created":C}])"
              "\n");
}

TEST(ReadAndExtract, ReadsOnlyInsideTheWorkspaceAndAsksForAHeadingRefreshOnlyOnSuccess) {
    TempDir temp;
    testing::RefreshRecorder recorder;
    // The recorder's callback goes into the app at construction, so it sees the refresh requests
    // of the calls made below.
    InProcessApp app(temp.path(), nullptr, nullptr, recorder.refresh());
    const fs::path root = temp.path() / "ws";
    // FF can never occur in UTF-8, and E2 82 is a three-byte sequence cut short. The answer holds
    // two replacement characters, one for FF and one for the cut pair together.
    temp.write("ws/plain.md", "no frontmatter \xFF\xE2\x82 here");
    temp.write("outside/secret.md", "#outside");
    fs::create_symlink(temp.path() / "outside" / "secret.md", root / "link.md");
    fs::create_symlink(temp.path() / "outside", root / "linked");
    const std::string& base = root.native();
    const auto call = [&](const std::string& id) {
        return app.call_text("read_and_extract",
                             R"({"id":")" + id + R"(","baseDir":")" + base +
                                 R"(","customExtensions":["canvas"]})");
    };

    const std::string plain = without_created(call("plain.md"));
    // Only the start is compared, since the statistics and file times that follow are not the
    // point here.
    EXPECT_TRUE(plain.starts_with(
        R"([{"links":[],"tasks":{"complete":[],"incomplete":[]},)"
        "\"markdown\":\"no frontmatter \uFFFD\uFFFD here\",\"tags\":[],\"category\":\"notes\","))
        << plain;
    EXPECT_TRUE(plain.find(R"({"frontmatter":null},{"id":"plain.md",)") != std::string::npos)
        << plain;

    // "./plain.md" names a note that exists and is still refused, as is an empty id: the form of
    // the id is checked, not just where it ends up. "missing.md" passes those checks and fails
    // with the system's own text.
    const std::pair<std::string, std::string> refused[] = {
        {"../outside/secret.md", "error: path must stay within the workspace"},
        {"./plain.md", "error: path must stay within the workspace"},
        {"", "error: path must stay within the workspace"},
        {"link.md", "error: path resolves outside the workspace"},
        {"linked/secret.md", "error: path resolves outside the workspace"},
        {"missing.md", "error: No such file or directory (os error 2)"},
    };
    for (const auto& [id, want] : refused) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call(id), want);
    }
    // Seven calls were made by now and one succeeded, so one entry is expected. Calls that go
    // above this line change what it must contain.
    EXPECT_EQ(recorder.calls(), std::vector<std::string>({base + " | plain.md"}));

    // A missing list is an error that names the key; it is not taken as an empty list.
    EXPECT_EQ(app.call_text("read_and_extract", R"({"id":"plain.md","baseDir":")" + base + R"("})"),
              "error: invalid args `customExtensions` for command `read_and_extract`: command "
              "read_and_extract missing required key customExtensions");
}

TEST(ReadAndExtract, ReadsBinaryFilesAsTextWithReplacementCharacters) {
    TempDir temp;
    // The fixed seed makes the generator produce the same 65536 bytes on each run, so a failure
    // can be repeated.
    std::mt19937 random(3);
    std::string bytes(std::size_t{64} * 1024, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    temp.write("blob.md", bytes);
    InProcessApp app(temp.path());
    // The structured call is used instead of call_text because the random text is easier to
    // inspect as a JSON value than as escaped output.
    const auto answer = app.call("read_and_extract",
                                 R"({"id":"blob.md","baseDir":")" + temp.path().native() +
                                     R"(","customExtensions":[]})");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const std::string markdown = (*answer)[0]["markdown"].get<std::string>();
    EXPECT_NE(markdown.find("\uFFFD"), std::string::npos);
    // The size is that of the file. The text is longer in bytes, since each replacement character
    // takes three.
    EXPECT_EQ((*answer)[2]["size"], bytes.size());
}

TEST(ReadFile, AnswersContentNameAndWholeSecondTimes) {
    TempDir temp;
    const auto file = temp.write("doc.md", "héllo\n");
    // One nanosecond short of the next second shows that the time is cut down to 1700000000 and
    // not rounded up. The size is 7 because é takes two bytes.
    set_modified(file, 1700000000, 999999999);
    const auto result = invoke_tool(
        {"--data-dir", temp.path(), "read_file", R"({"path":")" + file.native() + "\"}"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(without_created(result.out),
              R"({"size":7,"modified":1700000000,"created":C,"content":"héllo\n","name":"doc.md"})"
              "\n");

    InProcessApp app(temp.path());
    const auto bad = temp.write("bad.md", "a\xFF");
    // A directory gives an answer of zeros and empty strings, not an error. A missing file and a
    // path that runs through a file keep their separate system errors, 2 and 20.
    const std::pair<std::string, std::string> cases[] = {
        {temp.path().native(), R"({"size":0,"modified":0,"created":0,"content":"","name":""})"},
        {(temp.path() / "none.md").native(), "error: No such file or directory (os error 2)"},
        {bad.native(), "error: stream did not contain valid UTF-8"},
        {(temp.path() / "doc.md" / "x").native(), "error: Not a directory (os error 20)"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(app.call_text("read_file", R"({"path":")" + path + "\"}"), want);
    }
}

// A file above the limit, a device or a FIFO is refused at once: reading one
// could take all memory or never end.
TEST(NoteReads, RefuseHugeAndSpecialFilesAtOnce) {
    TempDir temp;
    InProcessApp app(temp.path());
    const auto huge = temp.write("huge.md", "# big\n");
    // 200 shifted left by 20 is 209715200, the byte count in the expected message.
    fs::resize_file(huge, std::uintmax_t{200} << 20);  // sparse: no disk space taken
    // Nothing ever opens this FIFO for writing, so a command that opened it for reading in the
    // ordinary blocking way would hang the test.
    ASSERT_EQ(::mkfifo((temp.path() / "fifo.md").c_str(), 0600), 0);
    const std::string base = temp.path().native();
    const std::string too_large = "error: file is too large to open (209715200 bytes)";
    const std::string special = "error: not a regular file";

    // The commands name their arguments differently, so there is one builder for each shape: an id
    // with baseDir, a fileId with workspacePath, and a bare path.
    const auto note = [&](const std::string& id) {
        return R"({"id":")" + id + R"(","baseDir":")" + base + R"(","customExtensions":[]})";
    };
    const auto outline = [&](const std::string& id) {
        return R"({"workspacePath":")" + base + R"(","fileId":")" + id + "\"}";
    };
    const auto path = [](const std::string& file) {
        return R"({"path":")" + file + "\"}";
    };
    struct Case {
        std::string command;
        std::string args;
        std::string want;
    };
    // /dev/zero is tried only with the commands that take a full path, because the other two
    // accept ids inside a workspace.
    const Case cases[] = {
        {"read_and_extract", note("huge.md"), too_large},
        {"read_and_extract", note("fifo.md"), special},
        {"get_note_outline", outline("huge.md"), too_large},
        {"get_note_outline", outline("fifo.md"), special},
        {"read_file", path(huge.native()), too_large},
        {"read_file", path(base + "/fifo.md"), special},
        {"read_file", path("/dev/zero"), special},
        {"read_file_contents_async", path(huge.native()), too_large},
        {"read_file_contents_async", path(base + "/fifo.md"), special},
        {"read_file_contents_async", path("/dev/zero"), special},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(app.call_text(c.command, c.args), c.want);
    }
}

}  // namespace
}  // namespace vellaris::workspace
