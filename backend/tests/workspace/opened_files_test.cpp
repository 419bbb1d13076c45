/*
 * Checks how documents handed to the app by the system or a second launch are recognised, turned
 * into paths, matched to a workspace and queued. Arguments are first sorted by their text into
 * Markdown files, deep links and others; only classification needs real files, which it compares
 * with the listed workspaces. The queue sits in the app's states, filled by handle_opened_files
 * and emptied by the take command.
 */
#include "workspace/opened_files.hpp"

#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/resource.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

using testing::InProcessApp;
using testing::TempDir;

TEST(OpenedFiles, MarkdownArgumentsAreToldByTheirLastName) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\notes\\today.MD", true},
        {"C:/notes/today.markdown", true},
        {"file:///home/me/a%20b.md", true},
        {"/home/me/notes.txt", false},
        {"/home/me/.md", false},
        {"/home/me/md", false},
        {"/home/me/.a.md", true},
        {"/home/me/notes.", false},
        {"/home/me/x.md/..", false},
        {"/home/me/x.md/.", true},
        {"vellaris://open?file=a.md", false},
        {"vellaris-staging://x.md", false},
        {"VELLARIS://x.md", true},
        {"https://example.com/readme.md", true},
        {"", false},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_markdown_file_argument(text), want);
    }
}

TEST(OpenedFiles, FileArgumentsBecomeLocalPathsOrClearErrors) {
    EXPECT_EQ(file_argument_to_path("file:///a/b%20c.md").value(), "/a/b c.md");
    // The host localhost is accepted as this machine; another host has no local path and gives an
    // error. The web address passed the test by name above and is turned down only at this step.
    EXPECT_EQ(file_argument_to_path("file://localhost/a.md").value(), "/a.md");
    EXPECT_EQ(file_argument_to_path("notes/a.md").value(), "notes/a.md");
    EXPECT_EQ(file_argument_to_path("https://example.com/a.md").error().message,
              "Unsupported URL scheme: https");
    EXPECT_EQ(file_argument_to_path("file://server/a.md").error().message,
              "Could not convert file URL to a local path");
}

TEST(OpenedFiles, SecondLaunchJoinsOnlyRelativeLocalPathsWithItsFolder) {
    // Only "notes/a.md" is joined with the folder; absolute paths and URLs stay as given. The
    // first deep link wins and the second is dropped without becoming a file.
    const auto launch = plan_second_launch({"/usr/bin/vellaris",
                                            "notes/a.md",
                                            "vellaris://first",
                                            "/abs/b.md",
                                            "file:///c.md",
                                            "https://x.org/d.md",
                                            "vellaris://second",
                                            "e.txt"},
                                           "/home/me/work");
    EXPECT_EQ(launch.deep_link, "vellaris://first");
    EXPECT_EQ(launch.files,
              (std::vector<std::string>{
                  "/home/me/work/notes/a.md", "/abs/b.md", "file:///c.md", "https://x.org/d.md"}));
}

TEST(OpenedFiles, ClassifyPicksTheInnermostWorkspaceAndTakeEmptiesTheQueue) {
    TempDir root;
    const auto note = root.write("outer/inner/sub/n.md", "# n");
    root.write("outer/x.txt", "x");
    InProcessApp app(root.path() / "data");
    // The list mixes both accepted forms, objects and pairs of id and path. It starts with a
    // folder that does not exist, which must be passed over. outer and inner both contain the
    // note, so the deeper one has to win, and the id is relative to it.
    const std::string workspaces =
        R"([{"uuid":"gone","path":")" + (root.path() / "missing").string() +
        R"("},{"uuid":"outer","path":")" + (root.path() / "outer").string() + R"("},["inner",")" +
        (root.path() / "outer/inner").string() + R"("]])";
    EXPECT_EQ(
        app.call_text("classify_opened_file",
                      R"({"fileUrl":")" + note.string() + R"(","workspaces":)" + workspaces + "}"),
        R"({"workspaceUuid":"inner","fileId":"sub/n.md"})");
    EXPECT_EQ(app.call_text("classify_opened_file",
                            R"({"fileUrl":")" + (root.path() / "outer/x.txt").string() +
                                R"(","workspaces":[]})"),
              "error: Vellaris can only open Markdown documents");
    // A workspace whose folder is gone is tolerated, but an entry without a path fails the whole
    // call.
    EXPECT_EQ(
        app.call_text("classify_opened_file",
                      R"({"fileUrl":")" + note.string() + R"(","workspaces":[{"uuid":"a"}]})"),
        "error: invalid args `workspaces` for command `classify_opened_file`: missing field "
        "`path`");

    // Duplicates are kept in order, while the deep link and the text file never enter the queue.
    handle_opened_files(*app.app().states.get<OpenedFileQueue>(),
                        app.app().events,
                        {"a.md", "vellaris://x", "a.md", "b.txt"});
    EXPECT_EQ(app.call_text("take_opened_file_urls", "{}"), R"(["a.md","a.md"])");
    // The second take finds nothing, so each opened file is handed out once.
    EXPECT_EQ(app.call_text("take_opened_file_urls", "{}"), "[]");
}

}  // namespace
}  // namespace vellaris::workspace
