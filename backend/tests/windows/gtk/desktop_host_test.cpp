/*
 * Drives the built application from outside, each test in a DesktopSession of its own that holds
 * its data and configuration directories. An AppProcess starts the program, and the test waits for
 * its "shown" event before touching a window. From then on, request sends named operations to the
 * process and eval runs JavaScript in a page, so checks cover the window state, the page and the
 * bridge together. What the application leaves on disk at its end is read after wait_exit, and a
 * later start on the same session sees those files.
 */
#include <fstream>

#include "desktop_session.hpp"
#include "windows/manager/window_session.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::DesktopSession;
using testing::read_text;
using testing::window_named;

// Follows one plain run from start to exit: the main window, a command through the bridge, the
// page's headers, a screenshot, and then the files left behind.
TEST(DesktopHost, ServesThePageWithItsPolicyAndTheBridgeReachesRealCommands) {
    DesktopSession session;
    fs::create_directories(session.root() / "notes");
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();

    const json main = window_named(app, "main");
    EXPECT_EQ(main["visible"], true);
    EXPECT_EQ(main["decorated"], false);
    EXPECT_EQ(main["width"], 1280);
    EXPECT_EQ(main["height"], 768);
    // A real command through the bridge, whatever page is embedded.
    std::ofstream(session.root() / "notes/inside.md") << "# inside";
    // The file lies directly in the workspace folder, so its fileId is the path relative to that
    // folder, "inside.md". The paths are pasted between single quotes in the script and so must
    // not contain one.
    const json classified = app.eval(
        "return await window.vellarisHost.invoke('classify_opened_file', {fileUrl: 'file://" +
        (session.root() / "notes/inside.md").string() + "', workspaces: [{uuid: 'w-1', path: '" +
        (session.root() / "notes").string() + "'}]});");
    EXPECT_EQ(classified, (json{{"fileId", "inside.md"}, {"workspaceUuid", "w-1"}}));

    // An address without a file behind it, such as a route of the interface, must still answer 200
    // so that a window can load there directly. A missing file under /assets must stay a 404.
    json pages = app.eval(R"(
        const status = async (path) => (await fetch(path)).status;
        const index = await fetch('/index.html');
        return {
            policy: index.headers.get('content-security-policy'),
            type: index.headers.get('content-type'),
            route: await status('/workspace/abc/notes'),
            missing: await status('/assets/missing.js'),
        };)");
    EXPECT_EQ(pages["type"], "text/html");
    EXPECT_EQ(pages["route"], 200);
    EXPECT_EQ(pages["missing"], 404);
    const std::string policy = pages["policy"];
    // Both checks look for a fragment, so other directives can change without breaking them.
    EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src ipc: http://ipc.localhost http: https: http://localhost: "
                          "ws://localhost:* vellaris-ui://localhost asset:"),
              std::string::npos)
        << policy;

    // The policy is enforced, not only sent: a script from elsewhere is refused.
    const json refused = app.eval(R"(
        return await new Promise((resolve) => {
            document.addEventListener('securitypolicyviolation',
                (event) => resolve(event.violatedDirective), { once: true });
            const script = document.createElement('script');
            script.src = 'http://127.0.0.1:9/foreign.js';
            document.head.appendChild(script);
        });)");
    // The event names the directive for script elements, even though the policy text sets
    // script-src, which it falls back to. Nothing needs to listen on port 9, as the load is
    // blocked before a connection.
    EXPECT_EQ(refused, "script-src-elem");

    // Written to the build directory, not the session's, so the picture stays at a fixed place.
    const fs::path shot = fs::path(VELLARIS_BUILD_DIR) / "gtk-main-window.png";
    ASSERT_EQ(app.request({{"op", "snapshot"}, {"path", shot.string()}})["ok"], true);
    // A PNG file starts with one non-ASCII byte and then the letters "PNG", hence the offset of 1.
    EXPECT_EQ(read_text(shot).substr(1, 3), "PNG");

    app.request({{"op", "close"}});
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    // No window was given a workspace in this run, so the saved list is empty.
    EXPECT_EQ(read_text(session.data_dir() / "workspace-windows.json"), "[]");
    // The URL scheme was registered for this user.
    EXPECT_NE(read_text(session.xdg_config() / "mimeapps.list")
                  .find("x-scheme-handler/vellaris=app.vellaris.desktop"),
              std::string::npos);
    const std::string entry = read_text(session.xdg_data() / "applications/app.vellaris.desktop");
    // The path is quoted so that one with spaces stays a single argument; %u is where the desktop
    // puts the link being opened.
    EXPECT_NE(entry.find(std::string("Exec=\"") + VELLARIS_TEST_APP_PATH + "\" %u"),
              std::string::npos);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/vellaris;"), std::string::npos);
}

TEST(DesktopHost, TheAssetProtocolStreamsLocalFilesWholeAndFromAnOffset) {
    DesktopSession session;
    // The size is 3 MiB and 17 bytes, so the last block is a partial one. The pattern repeats
    // every 251 bytes, which does not line up with blocks of a power of two, so a block that is
    // lost or out of place changes the content.
    std::string content((3 << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 7) % 251);
    }
    const fs::path file = session.root() / "media" / "clip.bin";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    // A checksum that depends on byte order, computed the same way in the page. Before the modulo
    // the value stays below 1000003 * 31 + 255, about 31 million, so it neither overflows here nor
    // loses precision in JavaScript.
    std::uint32_t sum = 0;
    for (const char byte : content) {
        // The cast matches the page's Uint8Array, where bytes are 0 to 255; a signed char would
        // give other sums for values above 127.
        sum = (sum * 31 + static_cast<unsigned char>(byte)) % 1000003;
    }
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();

    // encodeURIComponent also escapes the slashes, so the absolute path travels as a single
    // segment after the host.
    const json answers = app.eval(R"(
        const url = (path) => 'asset://localhost/' + encodeURIComponent(path);
        const bytes = async (response) => new Uint8Array(await response.arrayBuffer());
        const whole = await fetch(url(')" +
                                  file.string() + R"('));
        const all = await bytes(whole);
        let sum = 0;
        for (const byte of all) sum = (sum * 31 + byte) % 1000003;
        const tail = await fetch(url(')" +
                                  file.string() + R"('), { headers: { Range: 'bytes=100-' } });
        const rest = await bytes(tail);
        return {
            whole: [whole.status, all.length, sum],
            tail: [tail.status, rest.length, Array.from(rest.slice(0, 3))],
            folder: (await fetch(url(')" +
                                  file.parent_path().string() + R"('))).status,
        };)");
    EXPECT_EQ(answers["whole"], json::array({200, content.size(), sum}));
    // The range starts at offset 100, so the first three bytes are 700, 707 and 714 modulo 251,
    // that is 198, 205 and 212. The length is the full size less 100.
    EXPECT_EQ(answers["tail"],
              json::array({206,
                           content.size() - 100,
                           json::array({(100 * 7) % 251, (101 * 7) % 251, (102 * 7) % 251})}));
    // The folder exists, yet only files are served: it answers like a missing path.
    EXPECT_EQ(answers["folder"], 404);
}

// Writes from main, reads from a second window and sends an event back, to show what the two pages
// have in common.
TEST(DesktopHost, WindowsShareStorageAndEventsButNotSessionStorage) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    // The reply's "ok" is null for this operation, so the wait for "shown" from ws-1 is what
    // establishes that the window is there.
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("shown", "ws-1")) << "no \"shown\" from "
                                                 << "ws-1"
                                                 << "; the application wrote:\n"
                                                 << app.error_output();

    // The order counts: the script returns only after the IndexedDB write has succeeded and the
    // listener is registered, so the second window finds the data and its event is heard.
    app.eval(R"(
        localStorage.setItem('shared', 'from main');
        sessionStorage.setItem('own', 'main only');
        await new Promise((resolve, reject) => {
            const open = indexedDB.open('probe', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('notes');
            open.onsuccess = () => {
                const put = open.result.transaction('notes', 'readwrite').objectStore('notes')
                    .put('hello', 'key');
                put.onsuccess = () => resolve(true);
                put.onerror = () => reject(put.error);
            };
        });
        window.heard = [];
        await window.vellarisHost.listen('probe-event', (event) => window.heard.push(event.payload));
        return true;)");
    // The last argument of eval picks the window; without it the script runs in main. The database
    // is opened with the same version, so no upgrade runs and the store made by main must already
    // be there.
    json seen = app.eval(R"(
        const stored = await new Promise((resolve) => {
            const open = indexedDB.open('probe', 1);
            open.onsuccess = () => {
                const get = open.result.transaction('notes').objectStore('notes').get('key');
                get.onsuccess = () => resolve(get.result);
            };
        });
        await window.vellarisHost.emitTo('main', 'probe-event', { from: window.vellarisHost.label });
        return { local: localStorage.getItem('shared'), session: sessionStorage.getItem('own'),
                 indexed: stored, label: window.vellarisHost.label };)",
                         "ws-1");
    // getItem gives null for a key that was never set, which is how the separate session storage
    // shows.
    EXPECT_EQ(seen,
              (json{{"indexed", "hello"},
                    {"label", "ws-1"},
                    {"local", "from main"},
                    {"session", nullptr}}));
    EXPECT_EQ(app.eval("return window.heard;"), json::array({json{{"from", "ws-1"}}}));
}

// Covers the texts a page gets for bad calls, then the refusal of a page that is not the
// application's own.
TEST(DesktopHost, BridgeAnswersErrorsAndRefusesForeignPages) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    // The helper turns a rejection into its text and a success into 'no error', so a call that
    // wrongly succeeds fails the comparison. The last entry goes past vellarisHost to the raw
    // handler, which resolves with JSON even for a refusal; throwing its error brings it into the
    // same form.
    json errors = app.eval(R"(
        const error = (promise) => promise.then(() => 'no error', (text) => text);
        const host = window.vellarisHost;
        return [
            await error(host.invoke('nothing_like_this', {})),
            await error(host.invoke('plugin:store|get', {})),
            await error(host.invoke('classify_opened_file', { fileUrl: 5 })),
            await error(window.webkit.messageHandlers.vellaris.postMessage({ kind: 'invoke' })
                .then((text) => { throw JSON.parse(text).error; })),
        ];)");
    EXPECT_EQ(errors,
              json::array({"Command nothing_like_this not found",
                           "invalid args `rid` for command `plugin:store|get`: command "
                           "plugin:store|get missing required key rid",
                           "invalid args `fileUrl` for command `classify_opened_file`: invalid "
                           "type: integer `5`, expected a string",
                           "The bridge answers only the application's own pages"}));

    // A page of another origin in the same web view gets no bridge.
    app.request({{"op", "load_html"},
                 {"html", "<p>elsewhere</p>"},
                 {"base", "http://127.0.0.1:9/page.html"}});
    // The load finishes some time after the request returns, so the address is polled; asking too
    // early would question the old page.
    ASSERT_TRUE(testing::wait_until([&] {
        return app.eval("return location.href;") == "http://127.0.0.1:9/page.html";
    })) << "the foreign page never loaded";
    // The raw message handler is still reachable from the foreign page, so the refusal must come
    // from the answering side. A well-formed call to a real command is used, so that only the
    // page's origin can be the cause.
    json foreign = app.eval(R"(
        const reply = await window.webkit.messageHandlers.vellaris.postMessage(
            { kind: 'invoke', name: 'take_opened_file_urls', args: '{}' });
        return { host: typeof window.vellarisHost, reply: JSON.parse(reply) };)");
    EXPECT_EQ(foreign["host"], "undefined") << foreign;
    EXPECT_EQ(
        foreign["reply"],
        (json{{"error", "The bridge answers only the application's own pages"}, {"ok", false}}));
}

// Starts the program a second time on the same session and checks that the running one receives
// the arguments and comes to the front.
TEST(DesktopHost, SecondLaunchHandsOverItsLinkAndFilesAndFocusesMain) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("shown", "ws-1")) << "no \"shown\" from "
                                                 << "ws-1"
                                                 << "; the application wrote:\n"
                                                 << app.error_output();
    // Brings ws-1 to the front, so that main being active at the end is the effect of the second
    // launch.
    app.request({{"op", "present"}, {"window", "ws-1"}});
    // Listeners go in before the second launch, and both push to one list, which also records the
    // order of the events.
    app.eval(R"(
        window.heard = [];
        for (const name of ['deep-link://new-url', 'vellaris://opened-files']) {
            await window.vellarisHost.listen(name, (event) => window.heard.push(event));
        }
        return true;)");

    const fs::path elsewhere = session.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // Mixes a relative file, a link and an absolute file, started from a different folder. The
    // relative path has to be resolved against that folder, not the running application's. The
    // files are never created, so the handover works on paths alone.
    const auto second = testing::run_second_launch(
        session, {"notes/today.md", "vellaris://open?note=a.md", "/abs/b.markdown"}, elsewhere);
    EXPECT_EQ(second.status, 0) << second.err;

    // The second process can exit before the page has heard both events, so this polls for up to
    // 100 * 50 ms, about five seconds.
    json heard = app.eval(R"(
        for (let i = 0; i < 100 && window.heard.length < 2; i++) {
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return window.heard.map((event) => [event.event, event.payload]);)");
    // The arguments are sorted by kind: the link arrives first in an event of its own, and the two
    // files share one event in command-line order.
    EXPECT_EQ(heard,
              json::array(
                  {json::array({"deep-link://new-url", json::array({"vellaris://open?note=a.md"})}),
                   json::array({"vellaris://opened-files",
                                json::array({(elsewhere / "notes/today.md").string(),
                                             "/abs/b.markdown"})})}));
    EXPECT_EQ(window_named(app, "main")["active"], true);
}

// Closes main while ws-2 is open, then checks the saved session and a new start from it.
TEST(DesktopHost, ClosingMainEndsTheAppWithOtherWindowsOpenAndSavesTheSession) {
    DesktopSession session;
    const std::string main_workspace = "0b6a3c1e-4f55-4a8e-9d8e-1f2a3b4c5d6e";
    const std::string other_workspace = "9f8e7d6c-5b4a-4392-8170-a1b2c3d4e5f6";
    {
        // The inner block ends the first process before another one starts on the same session
        // directory.
        AppProcess app(session, {});
        ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                             << app.error_output();
        ASSERT_EQ(app.request({{"op", "open"},
                               {"window", "ws-2"},
                               {"route", "/workspace/" + other_workspace + "/notes?q=1"}})["ok"],
                  nullptr);
        ASSERT_TRUE(app.wait_event("shown", "ws-2")) << "no \"shown\" from "
                                                     << "ws-2"
                                                     << "; the application wrote:\n"
                                                     << app.error_output();
        // A window is saved together with its workspace, so both are assigned one before the
        // close.
        app.request({{"op", "set_workspace"}, {"window", "main"}, {"uuid", main_workspace}});
        app.request({{"op", "set_workspace"}, {"window", "ws-2"}, {"uuid", other_workspace}});
        // Wherever the interface's router went, the windows now show these routes.
        app.eval("history.pushState({}, '', '/workspace/" + main_workspace +
                 "/a%20b?x=1#top'); return 1;");
        app.eval("history.pushState({}, '', '/workspace/" + other_workspace +
                     "/notes?q=1'); return 1;",
                 "ws-2");
        // No window is named, so this closes main; wait_exit then shows that ws-2 does not keep
        // the process alive.
        app.request({{"op", "close"}});
        EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    }
    const std::string saved = read_text(session.data_dir() / "workspace-windows.json");
    // Routes are saved as the path alone: "/a%20b?x=1#top" is stored as "/a%20b", with the query
    // and fragment dropped but the escape kept, and "/notes?q=1" as "/notes". The comparison is
    // exact, so field order and spacing count too.
    EXPECT_EQ(saved,
              R"([{"label":"main","workspace_uuid":")" + main_workspace +
                  R"(","route":"/workspace/)" + main_workspace +
                  R"(/a%20b"},{"label":"ws-2","workspace_uuid":")" + other_workspace +
                  R"(","route":"/workspace/)" + other_workspace + R"(/notes"}])");

    // The next start puts main back on its route.
    AppProcess again(session, {});
    ASSERT_TRUE(again.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                           << again.error_output();
    // The document that loaded, whatever the interface's router did afterwards.
    EXPECT_EQ(again.eval("return performance.getEntriesByType('navigation')[0].name;"),
              "vellaris-ui://localhost/workspace/" + main_workspace + "/a%20b");
}

// Starts on two unreadable state files and expects defaults, a message for each and no change to
// the session file.
TEST(DesktopHost, DamagedStateFilesAreReportedAndLeftAloneWhileRunning) {
    DesktopSession session;
    // Valid JSON with a required field missing, while the geometry file below is not JSON at all,
    // so both kinds of damage are covered.
    const std::string damaged = R"([{"label":"main"}])";
    std::ofstream(session.data_dir() / "workspace-windows.json") << damaged;
    std::ofstream(session.data_dir() / ".window-state.json") << "{not json";
    AppProcess app(session, {"https://example.com/readme.txt"});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    // With no session restored, main opens on the root route and, below, at its default width of
    // 1280.
    EXPECT_EQ(app.eval("return performance.getEntriesByType('navigation')[0].name;"),
              "vellaris-ui://localhost/");
    EXPECT_EQ(window_named(app, "main")["width"], 1280);
    const std::string errors = app.error_output();
    EXPECT_NE(errors.find("[vellaris] Failed to restore workspace windows: Failed to parse "
                          "workspace window session: missing field `workspace_uuid`"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("[vellaris] Failed to read window geometry: "), std::string::npos);
    // Compared byte for byte while the application still runs: starting with defaults must not
    // replace the user's saved windows.
    EXPECT_EQ(read_text(session.data_dir() / "workspace-windows.json"), damaged);
    // An unsupported URL on the command line is not an opened file.
    EXPECT_EQ(app.eval("return await window.vellarisHost.invoke('take_opened_file_urls', {});"),
              json::array());
}

// Passing false gives a session without a bus, where no other instance could be found; the start
// must go on regardless.
TEST(DesktopHost, WithoutASessionBusItStartsAsTheOnlyInstance) {
    DesktopSession session(false);
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                         << app.error_output();
    const std::string errors = app.error_output();
    // Matched up to the bracket only, as the reason that follows depends on the system.
    EXPECT_NE(errors.find("[vellaris] No session bus ("), std::string::npos) << errors;
    app.request({{"op", "close"}});
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace vellaris
