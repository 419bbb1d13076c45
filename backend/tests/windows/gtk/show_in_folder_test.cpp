// Revealing a note in the file manager against a real session bus, where a
// python-dbusmock service stands in for the file manager.

#include <filesystem>
#include <string>
#include <vector>

#include "desktop_session.hpp"
#include "session_bus.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::DesktopSession;
using testing::MockService;
using testing::SessionBus;
using testing::TempDir;
using testing::wait_until;

// The mock is started with this name and asked for its calls by the path below, so a tool that
// addressed another name or object would leave the recorded list empty.
constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";

TEST(ShowInFolder, AsksTheSessionsFileManagerForTheItem) {
    DesktopSession session;
    SessionBus bus(session);
    // The service stands on the bus before the tool runs, because the tool is started once and its
    // request is not repeated.
    MockService file_manager(
        session, bus, VELLARIS_TEST_SOURCE_DIR "/file_manager.py", FILE_MANAGER);
    TempDir folder;
    const fs::path note = folder.write("My Note.md", "# Note\n");

    // env takes KEY=value arguments until the first one without an equals sign and runs that as
    // the command, so the session's variables must come before the tool's path.
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const auto& [key, value] : session.environment()) {
        argv.push_back(key + "=" + value);
    }
    argv.insert(argv.end(),
                {VELLARIS_INVOKE_PATH,
                 "--data-dir",
                 (folder.path() / "data").string(),
                 "show_in_folder",
                 json{{"path", note.string()}}.dump()});
    const auto shown = testing::run_process(argv);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "null\n");

    std::vector<json> calls;
    ASSERT_TRUE(wait_until([&] {
        calls = file_manager.calls(FILE_MANAGER_PATH, "ShowItems");
        return !calls.empty();
    })) << "the file manager was never asked; the tool wrote:\n"
        << shown.err;
    // Exactly one call is expected, with the URI list as its first argument. The space in "My
    // Note.md" arrives as %20, while the folder's path is compared as it stands.
    EXPECT_EQ(calls,
              std::vector<json>({json::array(
                  {json::array({"file://" + folder.path().string() + "/My%20Note.md"}), ""})}));
}

}  // namespace
}  // namespace vellaris
