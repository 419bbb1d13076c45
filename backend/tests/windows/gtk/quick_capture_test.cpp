// The quick-capture window and its notifications in the real application:
// a floating, frameless window that comes forward without raising `main`.

#include <optional>

#include "desktop_session.hpp"
#include "session_bus.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::AppProcess;
using testing::DesktopSession;
using testing::MockService;
using testing::read_text;
using testing::SessionBus;
using testing::wait_until;
using testing::window_named;

/// Calls a command from main's page: its answer, or {"error": text}.
json invoke(AppProcess& app, const std::string& command, const json& args) {
    // A success passes through as the command's own answer, so a command that returns nothing
    // compares equal to null.
    return app.eval("return await window.vellarisHost.invoke('" + command + "', " + args.dump() +
                    ").catch((error) => ({ error: String(error) }));");
}

// The answer expected from the warm and open commands; only the action differs between the calls.
json action(const char* name) {
    return {{"action", name}, {"window_label", "quick-capture"}};
}

// Follows one window through its states: warmed while hidden, opened, dismissed, closed and built
// again. The action in each answer tells whether the window was reused or created.
TEST(QuickCaptureWindow, WarmsHiddenOpensOnTopWithTheFocusAndOnlyEverHides) {
    DesktopSession session;
    ASSERT_TRUE(session.start_window_manager());
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();
    // Main is made active first, so that finding it inactive later shows that the focus really
    // moved.
    app.request({{"op", "present"}, {"window", "main"}});
    ASSERT_TRUE(wait_until([&] { return window_named(app, "main").value("active", false); }));

    EXPECT_EQ(invoke(app, "warm_quick_capture_window", {{"workspaceUuid", "W"}}),
              action("warmed-created"));
    // This is a snapshot taken before the window is opened; it has to be read again after each
    // change.
    json window = window_named(app, "quick-capture");
    ASSERT_FALSE(window.is_null());
    EXPECT_EQ(window["visible"], false);
    EXPECT_EQ(window["decorated"], false);

    // The warmed window is reused, so the answer is "focused-existing" and not "created".
    EXPECT_EQ(invoke(app, "open_quick_capture_window", {{"workspaceUuid", "W"}}),
              action("focused-existing"));
    // Showing and focusing may finish after the command has answered, so both are polled together.
    EXPECT_TRUE(wait_until([&] {
        const json shown = window_named(app, "quick-capture");
        return shown.value("visible", false) && shown.value("active", false);
    })) << window_named(app, "quick-capture");
    window = window_named(app, "quick-capture");
    EXPECT_EQ(window["width"], 440);
    EXPECT_EQ(window["height"], 380);
    EXPECT_EQ(window["uri"], "vellaris-ui://localhost/popout/workspace/W/quick-capture");
    const json main = window_named(app, "main");
    EXPECT_EQ(main["visible"], true);
    EXPECT_EQ(main["active"], false);

    EXPECT_EQ(invoke(app, "dismiss_quick_capture_window", {{"deactivateApplication", true}}),
              nullptr);
    // The default is true, so an entry without the key does not pass for a hidden window.
    EXPECT_TRUE(wait_until(
        [&] { return window_named(app, "quick-capture").value("visible", true) == false; }));

    // Closed by other means: the mapping goes and the next open builds anew.
    app.request({{"op", "close"}, {"window", "quick-capture"}});
    // The window must be gone from the list before the next open, or that call could still find
    // the old one.
    ASSERT_TRUE(wait_until([&] { return window_named(app, "quick-capture").is_null(); }));
    EXPECT_EQ(invoke(app, "open_quick_capture_window", {{"workspaceUuid", "W"}}),
              action("created"));
    EXPECT_TRUE(
        wait_until([&] { return window_named(app, "quick-capture").value("visible", false); }));

    // Its size and place are never kept.
    app.request({{"op", "close"}, {"window", "main"}});
    // Quick capture is still open here, so this also checks that closing main is enough to end the
    // application.
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    const std::string geometry = read_text(session.data_dir() / ".window-state.json");
    // Finding main shows that the state was written at all; without it the next check would pass
    // on a file with no windows in it.
    EXPECT_NE(geometry.find("main"), std::string::npos) << geometry;
    EXPECT_EQ(geometry.find("quick-capture"), std::string::npos) << geometry;
}

// Sends one notification with no server, then to a server that reads markup and to one that takes
// plain text, and compares the body each received.
TEST(QuickCaptureWindow, NotificationsReachTheServerAsGiven) {
    DesktopSession session;
    SessionBus bus(session);
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();
    // The body holds the characters that markup must escape, so the two kinds of server receive
    // different text.
    const json args = {{"title", "Captured"}, {"body", "a < b & c"}};

    // No server: the service's text, at once.
    EXPECT_EQ(
        invoke(app, "show_quick_capture_notification", args),
        json({{"error", "No notification server is running: the notification was not shown"}}));

    const struct {
        std::string parameters;
        std::string body;
    } servers[] = {
        {"", "a &lt; b &amp; c"},                      // the default capabilities read markup
        {R"({"capabilities": "body"})", "a < b & c"},  // plain text
    };
    for (const auto& server : servers) {
        // Lives for one pass of the loop: its constructor returns once the name is owned, and its
        // destructor ends the process before the next service claims the same name.
        MockService daemon(session,
                           bus,
                           "notification_daemon",
                           "org.freedesktop.Notifications",
                           server.parameters);
        EXPECT_EQ(invoke(app, "show_quick_capture_notification", args), nullptr);
        const auto calls = daemon.calls("/org/freedesktop/Notifications", "Notify");
        ASSERT_EQ(calls.size(), 1U) << server.parameters;
        // Notify takes the application name, a replaced id and an icon first, so the title is
        // argument 3 and the body argument 4.
        EXPECT_EQ(calls[0][3], "Captured");
        EXPECT_EQ(calls[0][4], server.body) << server.parameters;
    }
    // The last mock server has been stopped by now, so the permission is granted without one.
    EXPECT_EQ(invoke(app, "ensure_quick_capture_notification_permission", json::object()), true);
}

}  // namespace
}  // namespace vellaris
