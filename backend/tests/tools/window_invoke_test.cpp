/*
 * Runs the command-line tool on a fresh data directory and compares its exit status, output and
 * error text exactly. The commands are about windows, the tray and external documents, and are run
 * here where no window or tray exists. A plain success is status 0 with JSON null and a line end;
 * a failure is status 1 with one line of error text. The two table tests run their rows in order
 * against one data directory.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::invoke_tool;
using testing::TempDir;

TEST(VellarisInvoke, WindowCommandsThatNeedNoWindowAnswerExactly) {
    TempDir data;
    // No window label is passed here, and the command still succeeds with null.
    const auto set = invoke_tool(
        {"--data-dir", data.path(), "set_current_window_workspace", R"({"workspaceUuid":"W"})"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.out, "null\n");

    // The same data directory now follows a successful workspace command, which must not make a
    // target window appear.
    const auto ambient =
        invoke_tool({"--data-dir", data.path(), "deep_link_ambient_target_window"});
    EXPECT_EQ(ambient.status, 1);
    EXPECT_EQ(ambient.err, "No Vellaris window available\n");

    // The calling label ws-x is not main, and that alone decides the answer: the empty list gives
    // no other reason to fail.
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
    // An item may be a pair such as ["a","A"] or an object with id and title. Bad arguments fail
    // even though there is no tray to act on, and the error names the argument first, then the
    // command.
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
    // The command and its arguments go into the failure message, since one command appears in
    // several rows.
    for (const auto& c : cases) {
        const auto result = invoke_tool({"--data-dir", data.path(), c.command, c.args});
        EXPECT_EQ(result.status, c.status) << c.command << c.args;
        EXPECT_EQ(result.out, c.out) << c.command << c.args;
        EXPECT_EQ(result.err, c.err) << c.command << c.args;
    }
}

TEST(VellarisInvoke, ExternalDocumentCommandsCheckTheFileBeforeTheWindow) {
    TempDir data;
    // This file passes the file checks, so its row gets as far as the window and fails there.
    // Writing it also creates the outside folder, which a later row tries to open.
    const auto doc = data.write("outside/a.md", "text");
    const std::string missing = (data.path() / "outside/missing.md").string();
    const std::string no_session = "External document session no longer exists\n";
    // The bad scheme, the missing file and the folder each get their own error instead of the one
    // about windows, which shows the order of the checks. Likewise a save without expectedVersion
    // fails on its arguments although session x does not exist either. Unwatching an unknown
    // session is a success. Paths are pasted into the JSON unescaped, so they must hold no quote
    // or backslash.
    const struct {
        std::string command;
        std::string args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"open_external_document_window",
         R"({"fileUrl":")" + doc.string() + R"("})",
         1,
         "",
         "Failed to create external document window: this host has no windows\n"},
        {"open_external_document_window",
         R"({"fileUrl":"https://x/a.md"})",
         1,
         "",
         "Unsupported URL scheme: https\n"},
        {"open_external_document_window",
         R"({"fileUrl":")" + missing + R"("})",
         1,
         "",
         "Could not open " + missing + ": No such file or directory (os error 2)\n"},
        {"open_external_document_window",
         R"({"fileUrl":")" + (data.path() / "outside").string() + R"("})",
         1,
         "",
         "Only files can be opened as external documents\n"},
        {"read_external_document", R"({"sessionId":"x"})", 1, "", no_session},
        {"save_external_document",
         R"({"sessionId":"x","markdown":"m","expectedVersion":"v","force":null})",
         1,
         "",
         no_session},
        {"save_external_document",
         R"({"sessionId":"x","markdown":"m"})",
         1,
         "",
         "invalid args `expectedVersion` for command `save_external_document`: command "
         "save_external_document missing required key expectedVersion\n"},
        {"unwatch_external_document", R"({"sessionId":"x"})", 0, "null\n", ""},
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
