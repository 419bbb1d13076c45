/*
 * Runs the quick capture commands inside the process against a fake window host and compares their
 * answer texts with what the host and the workspace registry then hold. The fixture's helpers turn
 * a workspace id into a command call, so each test reads as a sequence of calls on one window that
 * is built once, then hidden, shown or navigated. The tray's hidden flag and the window operation
 * lock are shared by these calls, and the last test runs them from many threads.
 */
#include <algorithm>
#include <future>
#include <stdexcept>

#include "support/test_support.hpp"
#include "windows/fake_window_host.hpp"
#include "windows/manager/registry.hpp"
#include "windows/window_state.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

using testing::FakeWindowHost;
using testing::InProcessApp;
using testing::RecordingEvents;
using testing::TempDir;

// Answers are compared as whole texts, so the key order and the missing spaces are part of what
// the tests fix.
std::string answer(const char* action) {
    return std::string(R"({"action":")") + action + R"(","window_label":"quick-capture"})";
}

class QuickCapture : public ::testing::Test {
protected:
    // Every test starts with main open, so a count of one window means that quick capture was not
    // built.
    void SetUp() override { ASSERT_TRUE(host.build_window("main", "/workspace/A/notes", {})); }

    // Returns the command's answer as text, where a failure reads "error: " and its message. The
    // last parameter is the label of the window that asks.
    std::string
    call(const std::string& command, const std::string& args, const std::string& window = "main") {
        return app.call_text(command, args, window);
    }
    // The id goes into the JSON unescaped, so the helpers suit only ids without quotes or
    // backslashes.
    std::string warm(const std::string& uuid) {
        return call("warm_quick_capture_window", R"({"workspaceUuid":")" + uuid + R"("})");
    }
    std::string open(const std::string& uuid) {
        return call("open_quick_capture_window", R"({"workspaceUuid":")" + uuid + R"("})");
    }
    std::string toggle(const std::string& uuid) {
        return call("toggle_quick_capture_window", R"({"workspaceUuid":")" + uuid + R"("})");
    }
    // Throws when the window does not exist, so tests that expect it to be missing ask the host
    // instead.
    FakeWindowHost::Window& window() { return host.windows.at("quick-capture"); }
    std::optional<std::string> satellite_of() {
        return workspace_for_window(registry(), "quick-capture");
    }
    WorkspaceWindowState& registry() { return *app.app().states.get<WorkspaceWindowState>(); }
    VellarisTray& tray() { return *app.app().states.get<VellarisTray>(); }

    // The order matters: app receives the folder's path and pointers to events and host, so it is
    // declared last and destroyed first, while they are still alive.
    TempDir data;
    FakeWindowHost host;
    RecordingEvents events;
    InProcessApp app{data.path(), &events, &host};
};

TEST_F(QuickCapture, WarmBuildsOneHiddenWindowAndLaterCallsOnlyPointItAtTheWorkspace) {
    EXPECT_EQ(warm("A"), answer("warmed-created"));
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(window().route, "/popout/workspace/A/quick-capture");
    const AppWindowOptions& options = window().options;
    EXPECT_EQ(options.title, "Quick Capture");
    EXPECT_EQ(options.width, 440);
    EXPECT_EQ(options.height, 380);
    EXPECT_EQ(options.min_width, 360);
    EXPECT_EQ(options.min_height, 280);
    EXPECT_TRUE(options.always_on_top);
    EXPECT_EQ(satellite_of(), "A");

    // Warm again: no reload, still hidden.
    EXPECT_EQ(warm("A"), answer("warmed-existing"));
    EXPECT_EQ(window().loads, 1);
    EXPECT_FALSE(window().visible);

    // Open for B: navigated (query and fragment dropped), re-registered, brought forward.
    host.windows.at("quick-capture").url =
        "vellaris-ui://localhost/popout/workspace/A/quick-capture?x=1#top";
    EXPECT_EQ(open("B"), answer("focused-existing"));
    // The whole address is compared, so a leftover "?x=1" or "#top" would fail here. The load
    // count goes from 1 to 2 for this one navigation.
    EXPECT_EQ(window().url, "vellaris-ui://localhost/popout/workspace/B/quick-capture");
    EXPECT_EQ(window().loads, 2);
    EXPECT_EQ(satellite_of(), "B");
    EXPECT_TRUE(window().visible);
    EXPECT_TRUE(window().focused);
    EXPECT_TRUE(window().on_top);
    EXPECT_FALSE(host.windows.at("main").focused);

    // Open while visible on the route (whatever its query): no reload, forward again.
    window().url += "?draft=1";
    // Taking the focus away first makes the later check prove that this call brought the window
    // forward, not the one before.
    window().focused = false;
    EXPECT_EQ(open("B"), answer("focused-existing"));
    EXPECT_EQ(window().loads, 2);
    EXPECT_TRUE(window().focused);
    EXPECT_EQ(host.windows.size(), 2U);
}

TEST_F(QuickCapture, ToggleHidesAVisibleWindowAndOtherwiseShowsIt) {
    EXPECT_EQ(toggle("A"), answer("created"));
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(toggle("A"), answer("hidden-existing"));
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(toggle("A"), answer("focused-existing"));
    EXPECT_TRUE(window().visible);
    // An empty workspace hides a visible window, and is refused for a hidden one.
    EXPECT_EQ(toggle(""), answer("hidden-existing"));
    // The call before has just hidden the window, so the same empty id now takes the showing path,
    // which needs a workspace. Warming answers "skipped" for it instead of an error.
    EXPECT_EQ(toggle(""), "error: Quick Capture requires an active workspace.");
    EXPECT_EQ(open(""), "error: Quick Capture requires an active workspace.");
    EXPECT_EQ(warm(""), answer("skipped"));
}

TEST_F(QuickCapture, AHiddenTraySwitchesQuickCaptureOff) {
    EXPECT_EQ(open("A"), answer("created"));
    EXPECT_EQ(call("set_system_tray_hidden", R"({"hidden":true})"), "null");
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(warm("A"), answer("skipped"));
    EXPECT_EQ(open("A"), answer("disabled"));
    EXPECT_EQ(open(""), answer("disabled"));  // the tray is checked first
    EXPECT_EQ(toggle("A"), answer("disabled"));
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(call("set_system_tray_hidden", R"({"hidden":false})"), "null");
    // Bringing the tray back only permits the window again and does not show it. The
    // "focused-existing" below proves that it was kept hidden, not destroyed.
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(open("A"), answer("focused-existing"));
}

TEST_F(QuickCapture, DismissHidesTheWindowWhoeverAsksAndNeverCloses) {
    // Dismissing before any window exists succeeds and builds nothing: the one window counted is
    // main.
    EXPECT_EQ(call("dismiss_quick_capture_window", R"({"deactivateApplication":true})"), "null");
    EXPECT_EQ(host.windows.size(), 1U);
    EXPECT_EQ(open("A"), answer("created"));
    for (const char* args :
         {R"({"deactivateApplication":true})", R"({"deactivateApplication":false})"}) {
        // The round before left the window hidden, so it is shown again to give the dismissal
        // something to hide.
        ASSERT_TRUE(host.show("quick-capture"));
        EXPECT_EQ(call("dismiss_quick_capture_window", args), "null");
        EXPECT_FALSE(window().visible);
        // The second dismissal comes from the window itself and finds it already hidden, which
        // still counts as success.
        EXPECT_EQ(call("dismiss_quick_capture_window", args, "quick-capture"), "null");
    }
    EXPECT_TRUE(host.window_exists("quick-capture"));
    // The flag has no default and is not converted: a missing value, the string "true" and null
    // are each refused with the argument's name.
    for (const char* args :
         {"{}", R"({"deactivateApplication":"true"})", R"({"deactivateApplication":null})"}) {
        EXPECT_NE(
            call("dismiss_quick_capture_window", args).find("invalid args `deactivateApplication`"),
            std::string::npos)
            << args;
    }
    for (const char* args : {"{}", R"({"workspaceUuid":5})", R"({"workspaceUuid":null})"}) {
        EXPECT_NE(call("open_quick_capture_window", args).find("invalid args `workspaceUuid`"),
                  std::string::npos)
            << args;
    }
}

TEST_F(QuickCapture, ADestroyedWindowLosesItsMappingAndTheNextOpenBuildsAgain) {
    EXPECT_EQ(open("A"), answer("created"));
    // Destroying the window must also clear its registry entry, or the workspace would stay tied
    // to a label that has no window.
    host.destroy("quick-capture");
    EXPECT_EQ(satellite_of(), std::nullopt);
    EXPECT_EQ(open("A"), answer("created"));
    EXPECT_EQ(satellite_of(), "A");
}

TEST_F(QuickCapture, FailuresAnswerTheirTextsAndKeepWhatWasBuilt) {
    // No base window to take the address from.
    EXPECT_EQ(warm("A"), answer("warmed-created"));
    host.destroy("main");
    // An existing window can still be pointed at B without main.
    EXPECT_EQ(open("B"), answer("focused-existing"));
    host.destroy("quick-capture");
    host.build_error = "no display";
    EXPECT_EQ(open("A"), "error: Failed to create quick capture window: no display");
    EXPECT_EQ(warm("A"), "error: Failed to create quick capture window: no display");
    host.build_error.clear();

    ASSERT_TRUE(host.build_window("main", "/", {}));
    EXPECT_EQ(warm("A"), answer("warmed-created"));
    host.navigate_error = "load refused";
    EXPECT_EQ(open("B"), "error: Quick Capture navigate: load refused");
    // The mapping still names A because a refused navigation must not register B for a page that
    // was never loaded.
    EXPECT_EQ(satellite_of(), "A");
    host.navigate_error.clear();

    // A poisoned registry: the window built is kept, hidden, without its clean-up.
    host.destroy("quick-capture");
    // The exception leaves the block while the guard is alive, and unwinding through it is what
    // poisons the lock. The catch only keeps the test running.
    try {
        if (auto guard = registry().workspace_by_window.lock()) {
            throw std::runtime_error("a task failed inside");
        }
    } catch (const std::runtime_error&) {
    }
    const std::string text = open("A");
    // rfind with position 0 tests for a prefix, so the reason after the colon is left open.
    EXPECT_EQ(text.rfind("error: Failed to register quick capture satellite mapping: ", 0), 0U)
        << text;
    EXPECT_TRUE(host.window_exists("quick-capture"));
    EXPECT_FALSE(window().visible);
    // No destroy handler was attached, since the registration that failed comes before that step.
    EXPECT_TRUE(window().on_destroyed.empty());
}

TEST_F(QuickCapture, NotificationsPassTheTextsAndPermissionIsGranted) {
    EXPECT_EQ(call("show_quick_capture_notification", R"({"title":"Saved","body":"a < b & c"})"),
              "null");
    ASSERT_EQ(host.notifications.size(), 1U);
    EXPECT_EQ(host.notifications[0].first, "Saved");
    // The characters < and & must reach the host unescaped.
    EXPECT_EQ(host.notifications[0].second, "a < b & c");
    EXPECT_EQ(call("ensure_quick_capture_notification_permission", "{}"), "true");
    EXPECT_NE(
        call("show_quick_capture_notification", R"({"title":"t"})").find("invalid args `body`"),
        std::string::npos);
}

TEST_F(QuickCapture, ConcurrentWarmsOpensAndTrayChangesBuildOneWindowAndEndWithTheTray) {
    std::vector<std::future<std::string>> calls;
    calls.reserve(100);
    for (int i = 0; i < 100; ++i) {
        // i is captured by value because the loop moves on while the task runs. Of the 100 calls,
        // 50 warm A, 40 open B and 10 change the tray: 5, 25, 45, 65 and 85 hide it, 15, 35, 55,
        // 75 and 95 show it.
        calls.push_back(std::async(std::launch::async, [&, i] {
            if (i % 10 == 5) {
                return call("set_system_tray_hidden",
                            i % 20 == 5 ? R"({"hidden":true})" : R"({"hidden":false})");
            }
            return i % 2 == 0 ? warm("A") : open("B");
        }));
    }
    for (auto& pending : calls) {
        const std::string text = pending.get();
        // The order of the threads is open, so "skipped", "disabled" or "focused-existing" may all
        // be right, and only an error fails.
        EXPECT_EQ(text.find("error"), std::string::npos) << text;
    }
    EXPECT_EQ(std::count_if(host.windows.begin(),
                            host.windows.end(),
                            [](const auto& entry) { return entry.first == "quick-capture"; }),
              1);
    // A tray hidden while a call waits for the lock is honoured.
    std::unique_lock held(window_operation_lock());
    auto waiting = std::async(std::launch::async, [&] { return open("A"); });
    // The flag is set while the lock is still held, so the open must read it after getting the
    // lock. A value read before the wait could be out of date.
    tray().hidden.store(true);
    // The lock has to be released before get(), which would otherwise wait forever for a call that
    // is itself waiting for the lock.
    held.unlock();
    EXPECT_EQ(waiting.get(), answer("disabled"));
}

}  // namespace
}  // namespace vellaris::windows
