// Closing a window asks its page first, and the exit never waits for work
// that the main thread will no longer do.

#include <chrono>

#include "desktop_session.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::DesktopSession;
using testing::read_text;
using testing::wait_until;
using testing::window_named;

/// Replaces the window's page with a blank one of the application's origin
/// (the bridge, but not the interface, whose own close handling answers too).
void use_blank_page(AppProcess& app, const std::string& label) {
    const std::string blank = "vellaris-ui://localhost/blank-test-page";
    app.request({{"op", "load_html"},
                 {"window", label},
                 {"html", "<!doctype html><title>blank</title>"},
                 {"base", blank}});
    ASSERT_TRUE(wait_until([&] {
        return app.eval("return location.href + ' ' + typeof window.vellarisHost;", label) ==
               blank + " object";
    })) << "the blank page never loaded in "
        << label;
}

/// Makes the page answer close requests with `window.allowClose` (no answer while it is null).
constexpr const char* ANSWER_CLOSE = R"(
    window.closeRequests = [];
    window.allowClose = false;
    await window.vellarisHost.listen('window://close-requested', (event) => {
        window.closeRequests.push(event.payload);
        if (window.allowClose === null) return;
        window.vellarisHost.invoke('plugin:window|answer_close_request',
            { requestId: event.payload.requestId, allow: window.allowClose });
    });
    return true;)";

TEST(WindowClose, APageThatRefusesKeepsItsWindowAndOneThatAllowsCloses) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("shown", "ws-1")) << app.error_output();
    use_blank_page(app, "ws-1");
    ASSERT_EQ(app.eval(ANSWER_CLOSE, "ws-1"), true);

    // Refused: the page heard one request with its id, and the window outlives the deadline.
    app.eval("window.vellarisHost.invoke('plugin:window|close', {}); return true;", "ws-1");
    ASSERT_TRUE(wait_until([&] {
        return app.eval("return window.closeRequests.length;", "ws-1") == 1;
    })) << "the page never heard window://close-requested; ws-1: "
        << window_named(app, "ws-1")
        << ", its page: " << app.eval("return [window.closeRequests, location.href];", "ws-1");
    const json request = app.eval("return window.closeRequests[0];", "ws-1");
    ASSERT_TRUE(request["requestId"].is_number_unsigned()) << request;
    // The host's own deadline is 2 s; the page waits past it before it looks.
    EXPECT_EQ(app.eval("await new Promise((r) => setTimeout(r, 2500)); return 'waited';", "ws-1"),
              "waited");
    EXPECT_FALSE(window_named(app, "ws-1").is_null()) << "a refused close closed the window";
    // The request is settled: answering it again is an error, not a close.
    EXPECT_EQ(app.eval("return await window.vellarisHost.invoke("
                       "'plugin:window|answer_close_request', { requestId: " +
                           request["requestId"].dump() +
                           ", allow: true }).then(() => 'closed', (error) => error);",
                       "ws-1"),
              "No close request " + request["requestId"].dump() +
                  " is pending for the window \"ws-1\"");

    // Allowed, through the window manager's path (the control channel closes like a title bar).
    app.eval("window.allowClose = true; return true;", "ws-1");
    app.request({{"op", "close"}, {"window", "ws-1"}});
    EXPECT_TRUE(wait_until([&] { return window_named(app, "ws-1").is_null(); }))
        << "an allowed close left the window open";

    // A page that never answers loses its window after the deadline anyway.
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-2"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("shown", "ws-2")) << app.error_output();
    use_blank_page(app, "ws-2");
    ASSERT_EQ(app.eval(ANSWER_CLOSE, "ws-2"), true);
    app.eval("window.allowClose = null; return true;", "ws-2");
    app.request({{"op", "close"}, {"window", "ws-2"}});
    EXPECT_TRUE(wait_until([&] { return window_named(app, "ws-2").is_null(); }))
        << "an unanswered close request kept the window open";
    EXPECT_FALSE(window_named(app, "main").is_null());
}

TEST(WindowClose, AStoreChangeJustBeforeClosingMainIsSavedBeforeTheExit) {
    // A blank page stands in for the interface's close handling, so the host's
    // side is tested alone: it saves the store when asked to close, then allows.
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    use_blank_page(app, "main");
    EXPECT_EQ(app.eval(R"(
        const host = window.vellarisHost;
        const rid = await host.invoke('plugin:store|load', { path: '.store.dat' });
        await host.listen('window://close-requested', async (event) => {
            await host.invoke('plugin:store|save', { rid });
            host.invoke('plugin:window|answer_close_request',
                        { requestId: event.payload.requestId, allow: true });
        });
        await host.invoke('plugin:store|set', { rid, key: 'lastEdit', value: 'just now' });
        setTimeout(() => host.invoke('plugin:window|close', {}), 100);
        return true;)"),
              true);
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    const std::string stored = read_text(session.data_dir() / ".store.dat");
    const auto parsed = parse_json(stored);
    ASSERT_TRUE(parsed.has_value()) << stored;
    EXPECT_EQ(parsed->root.value("lastEdit", json()), "just now") << stored;
}

TEST(WindowClose, WindowCommandsRacingTheExitDoNotHoldItUp) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    // Each open builds a window on the main thread; the close comes while
    // most of them still wait for it.
    // The page closes itself just after the script ends, and WebKit may hand
    // the script's answer over after the exit has begun, so the answer is not
    // waited for: the exit below shows that the script ran.
    app.request({{"op", "eval"}, {"window", "main"}, {"script", R"(
        setTimeout(() => {
            for (let i = 0; i < 24; i++) {
                const uuid = '00000000-0000-4000-8000-' + String(i).padStart(12, '0');
                window.vellarisHost.invoke('open_workspace_in_new_window', { workspaceUuid: uuid })
                    .catch(() => undefined);
            }
            window.vellarisHost.invoke('plugin:window|close', {});
        }, 0);
        return true;)"}},
                std::chrono::seconds(0));
    const json exiting = app.next_event("exiting");
    ASSERT_FALSE(exiting.is_null()) << "the main loop never ended: " << app.error_output();
    // Every worker that waited on the main thread had its answer within a second.
    EXPECT_LT(exiting["drain_ms"].get<int>(), 1000) << exiting;
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
}

}  // namespace
}  // namespace vellaris
