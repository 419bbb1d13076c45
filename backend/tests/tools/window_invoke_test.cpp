#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::invoke_tool;
using testing::TempDir;

TEST(VellarisInvoke, WindowCommandsThatNeedNoWindowAnswerExactly) {
    TempDir data;
    const auto set = invoke_tool(
        {"--data-dir", data.path(), "set_current_window_workspace", R"({"workspaceUuid":"W"})"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.out, "null\n");

    const auto ambient =
        invoke_tool({"--data-dir", data.path(), "deep_link_ambient_target_window"});
    EXPECT_EQ(ambient.status, 1);
    EXPECT_EQ(ambient.err, "No Vellaris window available\n");

    const auto restore = invoke_tool({"--data-dir",
                                      data.path(),
                                      "--window",
                                      "ws-x",
                                      "restore_workspace_window_session",
                                      R"({"workspaceUuids":[]})"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_EQ(restore.err, "Only the main window can restore the workspace session\n");
}

TEST(VellarisInvoke, TrayCommandsWithoutATrayAnswerNullAndCheckTheirArguments) {
    TempDir data;
    const struct {
        std::string command;
        std::string args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"sync_tray_active_inbox_items",
         R"({"items":[["a","A"],{"id":"b","title":"B"}]})",
         0,
         "null\n",
         ""},
        {"set_system_tray_hidden", R"({"hidden":true})", 0, "null\n", ""},
        {"set_system_tray_hidden",
         R"({"hidden":"yes"})",
         1,
         "",
         "invalid args `hidden` for command `set_system_tray_hidden`: invalid type: string "
         "\"yes\", expected a boolean\n"},
        {"sync_tray_active_inbox_items",
         R"({"items":[{"id":"a"}]})",
         1,
         "",
         "invalid args `items` for command `sync_tray_active_inbox_items`: missing field "
         "`title`\n"},
    };
    for (const auto& c : cases) {
        const auto result = invoke_tool({"--data-dir", data.path(), c.command, c.args});
        EXPECT_EQ(result.status, c.status) << c.command << c.args;
        EXPECT_EQ(result.out, c.out) << c.command << c.args;
        EXPECT_EQ(result.err, c.err) << c.command << c.args;
    }
}

}  // namespace
}  // namespace vellaris
