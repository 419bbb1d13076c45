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

}  // namespace
}  // namespace vellaris
