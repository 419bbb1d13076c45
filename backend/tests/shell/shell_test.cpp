/*
 * Checks how files and links given at launch are sorted out, and how workspace windows are written
 * to a session file and read back. Arguments are judged by their last name, then turned into paths
 * or queued until a command takes them. For sessions, a lookup from window label to workspace is
 * set against the window's address to decide what is kept. One test lowers the file size limit of
 * the whole process and has to restore it before it can return.
 */
#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/resource.h>

#include "lib/shell/opened_files.hpp"
#include "lib/shell/window_session.hpp"
#include "platform/linux/url_scheme_registration.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::shell {
namespace {

using testing::InProcessApp;
using testing::TempDir;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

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
    EXPECT_EQ(file_argument_to_path("file://localhost/a.md").value(), "/a.md");
    // Text without a scheme comes back as it is, so a relative path stays relative here.
    EXPECT_EQ(file_argument_to_path("notes/a.md").value(), "notes/a.md");
    EXPECT_EQ(file_argument_to_path("https://example.com/a.md").error().message,
              "Unsupported URL scheme: https");
    // A host other than localhost has no local path, even though the scheme is right.
    EXPECT_EQ(file_argument_to_path("file://server/a.md").error().message,
              "Could not convert file URL to a local path");
}

TEST(OpenedFiles, SecondLaunchJoinsOnlyRelativeLocalPathsWithItsFolder) {
    const auto launch = plan_second_launch({"/usr/bin/vellaris",
                                            "notes/a.md",
                                            "vellaris://first",
                                            "/abs/b.md",
                                            "file:///c.md",
                                            "https://x.org/d.md",
                                            "vellaris://second",
                                            "e.txt"},
                                           "/home/me/work");
    // Two links are given and the first one wins.
    EXPECT_EQ(launch.deep_link, "vellaris://first");
    // The files keep their order. A relative path has meaning only with the folder of the launch
    // it came from, so notes/a.md is joined with it, while the absolute path and the two URLs pass
    // unchanged.
    EXPECT_EQ(launch.files,
              (std::vector<std::string>{
                  "/home/me/work/notes/a.md", "/abs/b.md", "file:///c.md", "https://x.org/d.md"}));
}

TEST(OpenedFiles, ClassifyPicksTheInnermostWorkspaceAndTakeEmptiesTheQueue) {
    TempDir root;
    const auto note = root.write("outer/inner/sub/n.md", "# n");
    root.write("outer/x.txt", "x");
    InProcessApp app(root.path() / "data");
    // The list mixes objects with a positional array, and starts with a folder that does not
    // exist. The note lies in both outer and inner, and outer comes earlier, so picking the first
    // match would give the wrong workspace.
    const std::string workspaces =
        R"([{"uuid":"gone","path":")" + (root.path() / "missing").string() +
        R"("},{"uuid":"outer","path":")" + (root.path() / "outer").string() + R"("},["inner",")" +
        (root.path() / "outer/inner").string() + R"("]])";
    EXPECT_EQ(
        app.call_text("classify_opened_file",
                      R"({"fileUrl":")" + note.string() + R"(","workspaces":)" + workspaces + "}"),
        R"({"workspaceUuid":"inner","fileId":"sub/n.md"})");
    // The list of workspaces is empty here, yet the refusal is about the kind of document.
    EXPECT_EQ(app.call_text("classify_opened_file",
                            R"({"fileUrl":")" + (root.path() / "outer/x.txt").string() +
                                R"(","workspaces":[]})"),
              "error: Vellaris can only open Markdown documents");
    EXPECT_EQ(
        app.call_text("classify_opened_file",
                      R"({"fileUrl":")" + note.string() + R"(","workspaces":[{"uuid":"a"}]})"),
        "error: invalid args `workspaces` for command `classify_opened_file`: missing field "
        "`path`");

    // The repeated a.md is queued twice, while the link and the text file are dropped.
    handle_opened_files(app.app(), {"a.md", "vellaris://x", "a.md", "b.txt"});
    EXPECT_EQ(app.call_text("take_opened_file_urls", "{}"), R"(["a.md","a.md"])");
    EXPECT_EQ(app.call_text("take_opened_file_urls", "{}"), "[]");
}

TEST(WindowSession, RoutesBelongToAWorkspaceByteForByte) {
    // The id must be followed by a slash or the end: /workspace/u12 starts with /workspace/u1 but
    // belongs to another workspace.
    const std::pair<const char*, bool> cases[] = {
        {"/workspace/u1", true},
        {"/workspace/u1/", true},
        {"/workspace/u1/notes/a", true},
        {"/workspace/u12", false},
        {"/workspace/U1", false},
        {"/settings", false},
        {"/popout/u1", false},
    };
    for (const auto& [route, want] : cases) {
        SCOPED_TRACE(route);
        EXPECT_EQ(route_matches_workspace(route, "u1"), want);
    }
}

TEST(WindowSession, SavesOnlyWorkspaceWindowsOnTheirOwnRoutesSortedByLabel) {
    const std::map<std::string, std::string> registry = {
        {"main", "u1"}, {"ws-b", "u2"}, {"ws-a", "u3"}, {"note-1", "u1"}, {"ws-c", "u4"}};
    const WorkspaceLookup lookup = [&](const std::string& label) -> std::optional<std::string> {
        const auto it = registry.find(label);
        return it == registry.end() ? std::nullopt : std::optional(it->second);
    };
    // Four of these are left out: note-1 has a workspace but not a workspace window's label, ws-a
    // shows the settings, ws-unknown is not registered, and ws-c shows a workspace other than its
    // own u4. The query and fragment of ws-b are cut from the saved route.
    const std::vector<OpenWindow> windows = {
        {"ws-b", "vellaris-ui://localhost/workspace/u2/x?q=1#f"},
        {"note-1", "vellaris-ui://localhost/workspace/u1"},
        {"main", "vellaris-ui://localhost/workspace/u1"},
        {"ws-a", "vellaris-ui://localhost/settings"},
        {"ws-unknown", "vellaris-ui://localhost/workspace/u9"},
        {"ws-c", "vellaris-ui://localhost/workspace/u1"},
    };
    EXPECT_EQ(session_text(session_entries(lookup, windows).value()),
              R"([{"label":"main","workspace_uuid":"u1","route":"/workspace/u1"},)"
              R"({"label":"ws-b","workspace_uuid":"u2","route":"/workspace/u2/x"}])");
    // A window without an address fails the whole call instead of being skipped.
    EXPECT_EQ(session_entries(lookup, {{"main", std::nullopt}}).error().message,
              "Failed to read route for main: the window has no address");
    EXPECT_EQ(session_text({}), "[]");
}

TEST(WindowSession, AFailedWriteLeavesTheOldFileWhole) {
    TempDir data;
    const auto file = data.write("workspace-windows.json", "[]");
    const std::string big(200000, 'x');
    // The lookup gives the same long id that the route contains, so the window qualifies and its
    // text is far beyond the 4096 bytes allowed below.
    const WorkspaceLookup lookup = [&](const std::string&) {
        return std::optional(big);
    };
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Just the soft limit is lowered; with the hard limit left as it was, the process may raise it
    // again.
    const rlimit small{4096, old_limit.rlim_max};
    // The default action of SIGXFSZ ends the process. Once it is ignored, the write fails with an
    // error that can be reported.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const auto saved = save_workspace_window_session(
        lookup, {{"main", "vellaris-ui://localhost/workspace/" + big}}, data.path());
    // Restored ahead of the assertions, because a failed ASSERT returns at once and would leave
    // the limit on later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message,
              "Failed to save workspace window session: File too large (os error 27)");
    EXPECT_EQ(read_text(file), "[]");
    // One entry in the folder means that no partly written file was left beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path()),
                            std::filesystem::directory_iterator()),
              1);

    // The first entry is a valid positional array, but the incomplete object after it makes the
    // whole read fail.
    data.write("workspace-windows.json", R"([["main","u1","/workspace/u1/n"],{"label":"x"}])");
    EXPECT_EQ(read_workspace_window_session(data.path()).error().message,
              "Failed to parse workspace window session: missing field `workspace_uuid`");
    data.write("workspace-windows.json", R"([["main","u1","/workspace/u1/n"]])");
    EXPECT_EQ(saved_main_window_route(read_workspace_window_session(data.path()).value()),
              "/workspace/u1/n");
    // The new route replaces the path and the query goes with it, while the fragment stays.
    EXPECT_EQ(
        url_with_route("vellaris-ui://localhost/index.html?x=1#frag", "/workspace/u1").value(),
        "vellaris-ui://localhost/workspace/u1#frag");
}

TEST(UrlScheme, DesktopEntryQuotesThePathAndMimeappsKeepsOtherLines) {
    EXPECT_EQ(platform::quote_exec_argument("/opt/my app/vellaris"), "\"/opt/my app/vellaris\"");
    EXPECT_EQ(platform::quote_exec_argument("/a\"b$c`d\\e%f"),
              "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"");
    // The handler line is replaced where it stands, so the lines around it keep their order.
    EXPECT_EQ(platform::with_default_scheme_handler(
                  "[Added Associations]\ntext/plain=ed.desktop;\n[Default Applications]\n"
                  "x-scheme-handler/vellaris=old.desktop\ntext/html=web.desktop\n",
                  "vellaris",
                  "app.vellaris.desktop"),
              "[Added Associations]\ntext/plain=ed.desktop;\n[Default Applications]\n"
              "x-scheme-handler/vellaris=app.vellaris.desktop\ntext/html=web.desktop\n");
    EXPECT_EQ(platform::with_default_scheme_handler("", "vellaris-staging", "s.desktop"),
              "[Default Applications]\nx-scheme-handler/vellaris-staging=s.desktop\n");
}

}  // namespace
}  // namespace vellaris::shell
