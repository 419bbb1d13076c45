// The host services behind "plugin:" calls and the window commands, from the
// pages of real windows.

#include <fstream>

#include "desktop_session.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::DesktopSession;
using testing::read_text;
using testing::window_named;

constexpr const char* WORKSPACE_A = "0b6a3c1e-4f55-4a8e-9d8e-1f2a3b4c5d6e";
constexpr const char* WORKSPACE_B = "9f8e7d6c-5b4a-4392-8170-a1b2c3d4e5f6";

/// A page script: `call(name, args)` answers {ok} or {err} instead of throwing.
std::string with_call(const std::string& body) {
    return R"(
        const call = (name, args) => window.vellarisHost.invoke(name, args || {})
            .then((ok) => ({ ok }), (err) => ({ err }));
        const until = async (test) => {
            for (let i = 0; i < 600; i++) {
                const value = await test();
                if (value) return value;
                await new Promise((resolve) => setTimeout(resolve, 50));
            }
            return false;
        };)" +
           body;
}

TEST(DesktopServices, PagesReachStoreAndEventsAndTheCapabilityCheckRefusesStrangers) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();

    json answers = app.eval(with_call(R"(
        const rid = (await call('plugin:store|load', { path: '.store.dat' })).ok;
        const heard = [];
        await window.vellarisHost.listen('probe-hub', (event) => heard.push(event.payload));
        await call('plugin:event|listen', { event: 'probe-hub' });
        return {
            opened: await call('take_opened_file_urls'),
            set: await call('plugin:store|set', { rid, key: 'theme', value: { dark: true } }),
            saved: await call('plugin:store|save', { rid }),
            read: await call('plugin:store|get', { rid, key: 'theme' }),
            otherFile: await call('plugin:store|load', { path: '../escape.json' }),
            emitted: await call('plugin:event|emit', { event: 'probe-hub', payload: 7 }),
            heard: await until(() => heard.length && heard),
        };)"));
    EXPECT_EQ(answers["opened"], (json{{"ok", json::array()}}));
    EXPECT_EQ(answers["set"], (json{{"ok", nullptr}}));
    EXPECT_EQ(answers["saved"], (json{{"ok", nullptr}}));
    EXPECT_EQ(answers["read"], (json{{"ok", {{"value", {{"dark", true}}}, {"exists", true}}}}));
    EXPECT_EQ(answers["otherFile"], (json{{"err", "Unknown store file: ../escape.json"}}));
    EXPECT_EQ(answers["emitted"], (json{{"ok", nullptr}}));
    EXPECT_EQ(answers["heard"], json::array({7}));
    EXPECT_NE(read_text(session.data_dir() / ".store.dat").find("\"dark\""), std::string::npos);

    // A window whose label no capability names gets no service at all.
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "stray"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("loaded", "stray")) << "no \"loaded\" from "
                                                   << "stray"
                                                   << "; the application wrote:\n"
                                                   << app.error_output();
    json refused = app.eval(with_call(R"(
        return [await call('plugin:store|load', { path: '.store.dat' }),
                await call('plugin:window|is_focused'),
                await call('plugin:webview|print')];)"),
                            "stray");
    EXPECT_EQ(
        refused,
        json::array({json{{"err", "plugin:store|load is not allowed for the window \"stray\""}},
                     json{{"err",
                           "plugin:window|is_focused is not allowed for the window "
                           "\"stray\""}},
                     json{{"err",
                           "plugin:webview|print is not allowed for the window "
                           "\"stray\""}}}));
}

TEST(DesktopServices, WindowOperationsActOnTheRealWindow) {
    DesktopSession session;
    if (!session.start_window_manager()) {
        GTEST_SKIP() << "needs a window manager (openbox) for maximize and minimize";
    }
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    // The page names its window a moment after it settles: the probe's title comes after.
    ASSERT_TRUE(app.wait_event("titled")) << "the page never set its window's title";

    json states = app.eval(with_call(R"(
        const events = [];
        for (const name of ['window://focus', 'window://blur', 'window://resize']) {
            await window.vellarisHost.listen(name, (event) => events.push([name, event.payload]));
        }
        const is = async (what) => (await call('plugin:window|is_' + what)).ok;
        await call('plugin:window|set_focus');
        const focused = await until(() => is('focused'));
        await call('plugin:window|toggle_maximize');
        const maximized = await until(() => is('maximized'));
        // The state changes before the size: wait for the size, then for its event.
        const resized = await until(async () => {
            const big = (await call('plugin:window|inner_size')).ok;
            return big.width > 1280 && events.some(([name, size]) =>
                name === 'window://resize' && size.width === big.width);
        });
        await call('plugin:window|toggle_maximize');
        const restored = await until(async () => !(await is('maximized')));
        await call('plugin:window|set_always_on_top', { value: true });
        await call('plugin:window|set_title', { value: 'Probe — Vellaris' });
        await call('plugin:window|minimize');
        const minimized = await until(() => is('minimized'));
        await call('plugin:window|set_focus');
        return {
            focused, maximized, resized, restored, minimized,
            back: await until(() => is('focused')),
            onTop: await is('always_on_top'),
            title: (await call('plugin:window|title')).ok,
            decorated: await is('decorated'),
            badSize: await call('plugin:window|set_size', { width: 'wide', height: 2 }),
            focusEvents: events.some(([name]) => name === 'window://focus'),
        };)"));
    EXPECT_EQ(states,
              (json{{"back", true},
                    {"badSize",
                     {{"err",
                       "invalid args `width` for command `plugin:window|set_size`: invalid type: "
                       "string \"wide\", expected i32"}}},
                    {"decorated", false},
                    {"focusEvents", true},
                    {"focused", true},
                    {"maximized", true},
                    {"minimized", true},
                    {"onTop", true},
                    {"resized", true},
                    {"restored", true},
                    {"title", "Probe — Vellaris"}}));

    // Focus moves to another window and back, and each page hears its own events.
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("loaded", "ws-1")) << "no \"loaded\" from "
                                                  << "ws-1"
                                                  << "; the application wrote:\n"
                                                  << app.error_output();
    app.eval("window.blurred = false; await window.vellarisHost.listen('window://blur', () => "
             "{ window.blurred = true; }); return true;");
    json moved = app.eval(with_call(R"(
        await call('plugin:window|show');
        await call('plugin:window|set_focus');
        return await until(async () => (await call('plugin:window|is_focused')).ok);)"),
                          "ws-1");
    EXPECT_EQ(moved, true);
    EXPECT_EQ(app.eval(with_call("return await until(() => window.blurred);")), true);
    EXPECT_EQ(window_named(app, "main")["active"], false);

    // A close request from the page closes that window only.
    app.eval("window.vellarisHost.invoke('plugin:window|close', {}); return true;", "ws-1");
    EXPECT_TRUE(testing::wait_until([&] { return window_named(app, "ws-1").is_null(); }))
        << "ws-1 is still open after its close request";
    EXPECT_FALSE(window_named(app, "main").is_null());
}

TEST(DesktopServices, FileWatchEventsReachThePageThatWatches) {
    DesktopSession session;
    const fs::path watched = session.root() / "watched";
    fs::create_directories(watched);
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    const json rid = app.eval(with_call(R"(
        window.changes = [];
        await window.vellarisHost.listen('fs://watch', (event) => window.changes.push(event.payload));
        return (await call('plugin:fs|watch', { paths: [')" +
                                        watched.string() + R"('], options: {} })).ok;)"));
    ASSERT_TRUE(rid.is_number_unsigned()) << rid;
    std::ofstream(watched / "new.md") << "# new";
    const json heard = app.eval(with_call(R"(
        return await until(() => window.changes.find((change) =>
            change.paths.some((path) => path.endsWith('/new.md'))));)"));
    ASSERT_TRUE(heard.is_object()) << "the page never heard the new file: " << heard;
    EXPECT_EQ(heard["rid"], rid);
}

TEST(DesktopServices, ClipboardShortcutsAndNotificationsWithoutAServer) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    json answers = app.eval(with_call(R"(
        window.pressed = [];
        await window.vellarisHost.listen('global-shortcut://pressed',
            (event) => window.pressed.push(event.payload));
        return {
            wrote: await call('plugin:clipboard-manager|write_text', { text: 'naïve ✓' }),
            read: await call('plugin:clipboard-manager|read_text'),
            granted: await call('plugin:notification|is_permission_granted'),
            notify: await call('plugin:notification|notify', { title: 'Saved', body: 'x' }),
            register: await call('plugin:global-shortcut|register', { shortcut: 'Ctrl+Alt+Space' }),
            again: await call('plugin:global-shortcut|register', { shortcut: 'Ctrl+Alt+Space' }),
            bad: await call('plugin:global-shortcut|register', { shortcut: 'Ctrl+Hyper+Q' }),
            registered: await call('plugin:global-shortcut|is_registered',
                                   { shortcut: 'Ctrl+Alt+Space' }),
        };)"));
    EXPECT_EQ(
        answers,
        (json{{"again", {{"err", "The global shortcut Ctrl+Alt+Space is already registered"}}},
              {"bad", {{"err", "Invalid shortcut `Ctrl+Hyper+Q`: unknown modifier `Hyper`"}}},
              {"granted", {{"ok", false}}},
              {"notify",
               {{"err",
                 "No notification server is running: the notification was not "
                 "shown"}}},
              {"read", {{"ok", "naïve ✓"}}},
              {"register", {{"ok", nullptr}}},
              {"registered", {{"ok", true}}},
              {"wrote", {{"ok", nullptr}}}}));

    // The chord pressed anywhere on the display reaches the page that registered it.
    session.press_chord({"Control_L", "Alt_L", "space"});
    EXPECT_EQ(app.eval(with_call("return await until(() => window.pressed.length >= 2 && "
                                 "window.pressed);")),
              json::array({json{{"shortcut", "Ctrl+Alt+Space"}, {"state", "Pressed"}},
                           json{{"shortcut", "Ctrl+Alt+Space"}, {"state", "Released"}}}));
    json after = app.eval(with_call(R"(
        await call('plugin:global-shortcut|unregister', { shortcut: 'Ctrl+Alt+Space' });
        return (await call('plugin:global-shortcut|is_registered',
                           { shortcut: 'Ctrl+Alt+Space' })).ok;)"));
    EXPECT_EQ(after, false);
}

TEST(DesktopServices, AProviderKeySurvivesARestart) {
    DesktopSession session;
    if (!session.start_keyring()) {
        GTEST_SKIP() << "no keyring daemon could start on the session bus";
    }
    const std::string key_args = R"({workspaceUuid: '3f9c', providerId: 'anthropic')";
    {
        AppProcess app(session, {});
        ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                             << app.error_output();
        EXPECT_EQ(app.eval(with_call("return await call('set_provider_api_key', " + key_args +
                                     ", apiKey: 'sk-ant-42' });")),
                  (json{{"ok", nullptr}}));
        app.request({{"op", "close"}});
        ASSERT_EQ(app.wait_exit(), 0) << app.error_output();
    }
    AppProcess again(session, {});
    ASSERT_TRUE(again.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                           << again.error_output();
    EXPECT_EQ(
        again.eval(with_call("return await call('get_provider_api_key', " + key_args + " });")),
        (json{{"ok", "sk-ant-42"}}));
}

TEST(DesktopServices, WorkspaceWindowsOpenCloseAndComeBackWithTheSession) {
    DesktopSession session;
    // The interface knows both workspaces from the first start: a window opened for a
    // workspace it does not know moves to the welcome page and gives its workspace up,
    // and the session would then keep it or not depending on how far its page got.
    json stored;
    for (const auto& [uuid, order] : {std::pair{WORKSPACE_A, 0}, std::pair{WORKSPACE_B, 1}}) {
        stored["store"]["workspace"][uuid] = {{"uuid", uuid},
                                              {"name", uuid},
                                              {"order", order},
                                              {"path", (session.root() / uuid).string()}};
    }
    fs::create_directories(session.data_dir());
    std::ofstream(session.data_dir() / ".store.dat") << stored.dump();
    const std::string open_b = std::string("return await call('open_workspace_in_new_window', "
                                           "{ workspaceUuid: '") +
                               WORKSPACE_B + "' });";
    const std::string label_b = std::string("ws-") + WORKSPACE_B;
    {
        AppProcess app(session, {});
        ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                             << app.error_output();
        EXPECT_EQ(app.eval(with_call(open_b)),
                  (json{{"ok", {{"action", "created"}, {"window_label", label_b}}}}));
        ASSERT_TRUE(app.wait_event("loaded", label_b))
            << "no \"loaded\" from " << label_b << "; the application wrote:\n"
            << app.error_output();
        const json window = window_named(app, label_b);
        EXPECT_EQ(window["decorated"], false);
        EXPECT_EQ(window["width"], 1280);
        EXPECT_EQ(window["height"], 768);
        EXPECT_EQ(window["uri"],
                  std::string("vellaris-ui://localhost/workspace/") + WORKSPACE_B + "/notes");
        // The minimum size holds against a smaller request.
        json clamped = app.eval(with_call(R"(
            await call('plugin:window|set_size', { width: 100, height: 100 });
            return await until(async () => {
                const size = (await call('plugin:window|inner_size')).ok;
                return size.width !== 1280 && size;
            });)"),
                                label_b);
        EXPECT_EQ(clamped, (json{{"width", 480}, {"height", 640}}));
        // Open again: the same window is focused; closed: a new one is built.
        EXPECT_EQ(app.eval(with_call(open_b))["ok"]["action"], "focused-existing");
        app.request({{"op", "close"}, {"window", label_b}});
        // The page answers the close request first, so the window goes a moment later.
        ASSERT_TRUE(testing::wait_until([&] { return window_named(app, label_b).is_null(); }))
            << label_b << " was never closed; the application wrote:\n"
            << app.error_output();
        json reopened = app.eval(with_call(open_b));
        EXPECT_EQ(reopened, (json{{"ok", {{"action", "created"}, {"window_label", label_b}}}}));

        // main shows workspace A; then the application ends with both windows open.
        EXPECT_EQ(
            app.eval(with_call(std::string("history.pushState({}, '', '/workspace/") + WORKSPACE_A +
                               "/notes'); return await call('set_current_window_workspace', "
                               "{ workspaceUuid: '" +
                               WORKSPACE_A + "' });")),
            (json{{"ok", nullptr}}));
        app.request({{"op", "close"}});
        ASSERT_EQ(app.wait_exit(), 0) << app.error_output();
    }
    AppProcess again(session, {});
    ASSERT_TRUE(again.wait_event("loaded")) << again.error_output();
    EXPECT_EQ(again.eval("return performance.getEntriesByType('navigation')[0].name;"),
              std::string("vellaris-ui://localhost/workspace/") + WORKSPACE_A + "/notes");
    json restored = again.eval(with_call(std::string(R"(
        return await call('restore_workspace_window_session',
                          { workspaceUuids: [')") +
                                         WORKSPACE_A + "', '" + WORKSPACE_B +
                                         "'], primaryWorkspaceUuid: '" + WORKSPACE_A + "' });"));
    EXPECT_EQ(restored, (json{{"ok", nullptr}}));
    ASSERT_TRUE(again.wait_event("loaded", label_b))
        << "no \"loaded\" from " << label_b << "; the application wrote:\n"
        << again.error_output();
    const json window = window_named(again, label_b);
    EXPECT_EQ(window["visible"], false);
    EXPECT_EQ(window["uri"],
              std::string("vellaris-ui://localhost/workspace/") + WORKSPACE_B + "/notes");
}

}  // namespace
}  // namespace vellaris
