/*
 * Checks how open windows become the saved session file and how that file is read back, calling
 * the functions directly without an app or a host. A lookup gives the workspace of a window label,
 * session_entries keeps the windows whose address fits that workspace, session_text writes them as
 * JSON, and the save and read functions move that text to and from the data folder. One test
 * lowers the file size limit of the whole test process and must put it back before it writes
 * again.
 */
#include "windows/manager/window_session.hpp"

#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/resource.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

using testing::TempDir;

// Reads in binary mode, so bytes are compared as they are. A file that cannot be opened gives an
// empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(WindowSession, RoutesBelongToAWorkspaceByteForByte) {
    // "/workspace/u12" begins with "/workspace/u1", so a bare prefix test would accept it. After
    // the id must come the end of the route or a slash.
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
    // Four of the six are dropped: note-1 although its route fits, ws-a for a route outside any
    // workspace, ws-unknown for having no workspace, and ws-c for showing u1 while it belongs to
    // u4. ws-b stays but loses its query and fragment.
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
    // A window without an address fails the whole call instead of being left out.
    EXPECT_EQ(session_entries(lookup, {{"main", std::nullopt}}).error().message,
              "Failed to read route for main: the window has no address");
    EXPECT_EQ(session_text({}), "[]");
}

TEST(WindowSession, AFailedWriteLeavesTheOldFileWhole) {
    TempDir data;
    const auto file = data.write("workspace-windows.json", "[]");
    // Serves as workspace id and in the route, so the entry fits and is kept, and its text goes
    // far beyond the 4096 bytes allowed below.
    const std::string big(200000, 'x');
    const WorkspaceLookup lookup = [&](const std::string&) {
        return std::optional(big);
    };
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Lowers the soft limit only. The hard limit stays, so the old value can be set again.
    const rlimit small{4096, old_limit.rlim_max};
    // The default action of this signal ends the process. Once it is ignored, the write fails with
    // error 27 instead.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const auto saved = save_workspace_window_session(
        lookup, {{"main", "vellaris-ui://localhost/workspace/" + big}}, data.path());
    // Restored before the first assertion that can leave the test, as later writes would otherwise
    // run into the small limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message,
              "Failed to save workspace window session: File too large (os error 27)");
    EXPECT_EQ(read_text(file), "[]");
    // One entry in the folder means that the failed save left no partial file beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path()),
                            std::filesystem::directory_iterator()),
              1);

    // The first entry is good, but one bad entry fails the whole read. Column 46 is the brace that
    // closes the second entry, where the missing field becomes certain.
    data.write("workspace-windows.json", R"([["main","u1","/workspace/u1/n"],{"label":"x"}])");
    EXPECT_EQ(read_workspace_window_session(data.path()).error().message,
              "Failed to parse workspace window session: missing field `workspace_uuid` at line 1 "
              "column 46");
    data.write("workspace-windows.json", R"([["main","u1","/workspace/u1/n"]])");
    EXPECT_EQ(saved_main_window_route(read_workspace_window_session(data.path()).value()),
              "/workspace/u1/n");
    // The new route replaces path and query, while the fragment is kept.
    EXPECT_EQ(
        url_with_route("vellaris-ui://localhost/index.html?x=1#frag", "/workspace/u1").value(),
        "vellaris-ui://localhost/workspace/u1#frag");
}

}  // namespace
}  // namespace vellaris::windows
