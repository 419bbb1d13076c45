// The double-Ctrl gesture on a real X server: keys and buttons pressed
// through XTest reach the watch thread of the real application and of
// vellaris-invoke, and every window hears the event.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "desktop_session.hpp"
#include "support/stdio_session.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppProcess;
using testing::DesktopSession;
using testing::StdioLaunch;
using testing::StdioSession;
using testing::wait_until;

constexpr const char* EVENT = "double-modifier-quick-capture";
/// Longer than the widest gap between two taps: a tap left over from one
/// sequence cannot pair with the next.
constexpr auto SETTLE = 700ms;

/// One press of Ctrl lasting `held`; `during` runs while it is down.
template <class F>
void tap_ctrl(const DesktopSession& session, std::chrono::milliseconds held, F during) {
    session.key_down("Control_L");
    std::this_thread::sleep_for(held / 2);
    during();
    std::this_thread::sleep_for(held / 2);
    session.key_up("Control_L");
}

void tap_ctrl(const DesktopSession& session) {
    tap_ctrl(session, 100ms, [] {});
}

/// Ctrl down 100 ms, up 150 ms, down 100 ms, up.
void double_tap(const DesktopSession& session) {
    tap_ctrl(session);
    std::this_thread::sleep_for(150ms);
    tap_ctrl(session);
}

/// Makes the window's page keep each gesture event's payload in window.gestures.
void record_gestures(AppProcess& app, const std::string& window) {
    ASSERT_EQ(app.eval(std::string("window.gestures = [];"
                                   "await window.vellarisHost.listen('") +
                           EVENT +
                           "', (event) => window.gestures.push(event.payload));"
                           "return true;",
                       window),
              true);
}

json gestures(AppProcess& app, const std::string& window) {
    return app.eval("return window.gestures;", window);
}

json set_gesture(AppProcess& app, bool enabled) {
    return app.eval(std::string("return await window.vellarisHost.invoke("
                                "'set_double_modifier_quick_capture_enabled', { enabled: ") +
                    (enabled ? "true" : "false") + " }).catch((error) => String(error));");
}

/// How long a played gesture's event may take to arrive before the attempt
/// counts as spoilt.
constexpr auto HEARD_WITHIN = 10s;
constexpr int ATTEMPTS = 6;

/// Plays `gesture` until `heard` holds. The gesture is a matter of timing: on
/// a loaded machine an overslept tap or a stalled poll spoils one attempt,
/// which then gives no event at all, so a spoilt attempt is played again.
template <class Gesture, class Heard>
bool play_until_heard(Gesture gesture, Heard heard) {
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        gesture();
        if (wait_until(heard, HEARD_WITHIN)) {
            return true;
        }
        std::this_thread::sleep_for(SETTLE);
    }
    return false;
}

/// Plays `gesture` until both windows have heard `count` events. The main
/// window's own switch, which mounts a little after the window shows, turns
/// the watch off for a workspace that does not ask for it: each attempt turns
/// it on again first.
template <class Gesture>
bool heard_in_both(AppProcess& app, std::size_t count, Gesture gesture) {
    return play_until_heard(
        [&] {
            EXPECT_EQ(set_gesture(app, true), nullptr);
            gesture();
        },
        [&] {
            return gestures(app, "main").size() >= count && gestures(app, "ws-1").size() >= count;
        });
}

TEST(DoubleCtrlGesture, TwoTapsOfCtrlAloneReachEveryWindowOnce) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("loaded", "ws-1")) << app.error_output();
    record_gestures(app, "main");
    record_gestures(app, "ws-1");

    // The thread may still be in its idle pass: three taps give one event
    // whether it sees the first or not.
    const auto three_taps = [&] {
        std::this_thread::sleep_for(300ms);
        double_tap(session);
        std::this_thread::sleep_for(150ms);
        tap_ctrl(session);
    };
    ASSERT_TRUE(heard_in_both(app, 1, three_taps)) << gestures(app, "main") << app.error_output();
    std::this_thread::sleep_for(SETTLE);

    // A mouse click while Ctrl is down spoils nothing.
    const auto with_click = [&] {
        session.click(1);
    };
    ASSERT_TRUE(heard_in_both(app, 2, [&] {
        tap_ctrl(session, 100ms, with_click);
        std::this_thread::sleep_for(150ms);
        tap_ctrl(session, 100ms, with_click);
    })) << gestures(app, "main");
    std::this_thread::sleep_for(SETTLE);

    // Shift during one press: no event. The next plain pair gives exactly one,
    // and an event of the spoilt pair would have come before it.
    // Shift is held across polls: a press shorter than one poll is never seen.
    tap_ctrl(session, 150ms, [&] {
        session.key_down("Shift_L");
        std::this_thread::sleep_for(50ms);
        session.key_up("Shift_L");
    });
    std::this_thread::sleep_for(150ms);
    tap_ctrl(session);
    std::this_thread::sleep_for(SETTLE);
    ASSERT_TRUE(heard_in_both(app, 3, [&] { double_tap(session); })) << gestures(app, "main");
    std::this_thread::sleep_for(SETTLE);

    // Switched off: no event; switched on again, a new pair is needed.
    ASSERT_EQ(set_gesture(app, false), nullptr);
    double_tap(session);
    ASSERT_EQ(set_gesture(app, true), nullptr);
    ASSERT_TRUE(heard_in_both(app, 4, three_taps)) << gestures(app, "main");

    const json four = json::array({nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(gestures(app, "main"), four);
    EXPECT_EQ(gestures(app, "ws-1"), four);
}

/// The lines of `session` that are gesture events.
std::vector<nlohmann::ordered_json> gesture_lines(StdioSession& session) {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& line : session.lines()) {
        if (line.is_object() && line.value("event", "") == EVENT) {
            out.push_back(line);
        }
    }
    return out;
}

std::size_t thread_count(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ++count;
    }
    return count;
}

/// Records the process tree's connect calls in `file`. LeakSanitizer cannot
/// run under a tracer, so the traced program runs without it.
void trace_connects(StdioLaunch& launch, const fs::path& file) {
    launch.wrapper = {"strace", "-f", "-e", "trace=connect", "-o", file.string()};
    launch.set["ASAN_OPTIONS"] = "detect_leaks=0";
}

/// vellaris-invoke in the session's X11 environment, without Wayland variables.
StdioLaunch x11_launch(const DesktopSession& session) {
    return {.set = {{"DISPLAY", session.display()}},
            .unset = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}};
}

TEST(DoubleCtrlGesture, InvokeWatchesTheX11KeyboardWithOneThread) {
    DesktopSession session(false);
    testing::TempDir data;
    StdioSession invoke({"--data-dir", data.path().string()}, x11_launch(session));
    EXPECT_EQ(invoke.call("is_double_modifier_quick_capture_supported", {})["ok"], true);

    const std::size_t before = thread_count(invoke.pid());
    const auto enable = nlohmann::ordered_json{{"enabled", true}};
    EXPECT_TRUE(invoke.call("set_double_modifier_quick_capture_enabled", enable)["ok"].is_null());
    EXPECT_EQ(thread_count(invoke.pid()), before + 1);
    EXPECT_TRUE(invoke.call("set_double_modifier_quick_capture_enabled", enable)["ok"].is_null());
    EXPECT_EQ(thread_count(invoke.pid()), before + 1);

    ASSERT_TRUE(play_until_heard(
        [&] {
            std::this_thread::sleep_for(300ms);
            double_tap(session);
            std::this_thread::sleep_for(150ms);
            tap_ctrl(session);
        },
        [&] { return gesture_lines(invoke).size() >= 1; }))
        << invoke.error_output();
    std::this_thread::sleep_for(SETTLE);
    ASSERT_TRUE(play_until_heard([&] { double_tap(session); },
                                 [&] { return gesture_lines(invoke).size() >= 2; }))
        << invoke.error_output();
    EXPECT_EQ(invoke.finish(), 0);
    const auto events = gesture_lines(invoke);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events.front().dump(),
              R"({"event":")" + std::string(EVENT) + R"(","target":null,"payload":null})");
    EXPECT_EQ(invoke.error_output(), "");
}

/// How often `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

TEST(DoubleCtrlGesture, AWaylandSessionNeverConnectsToTheDisplay) {
    DesktopSession session(false);
    testing::TempDir data;
    const std::string diagnostic = "[vellaris] The double-Ctrl gesture is unavailable: a Wayland "
                                   "session allows no global key watch\n";
    const auto enable = [](bool on) {
        return nlohmann::ordered_json{{"enabled", on}};
    };

    // Traced in X11 first: the tracing sees the thread's connection.
    const fs::path x11_trace = data.path() / "x11.trace";
    StdioLaunch x11 = x11_launch(session);
    trace_connects(x11, x11_trace);
    StdioSession traced({"--data-dir", data.path().string()}, x11);
    EXPECT_TRUE(
        traced.call("set_double_modifier_quick_capture_enabled", enable(true))["ok"].is_null());
    EXPECT_TRUE(wait_until([&] {
        return testing::read_text(x11_trace).find(".X11-unix") != std::string::npos;
    })) << testing::read_text(x11_trace);
    EXPECT_EQ(traced.finish(), 0);

    const fs::path trace = data.path() / "wayland.trace";
    StdioLaunch wayland = x11_launch(session);
    wayland.set["WAYLAND_DISPLAY"] = "wayland-0";
    trace_connects(wayland, trace);
    StdioSession invoke({"--data-dir", data.path().string()}, wayland);
    EXPECT_EQ(invoke.call("is_double_modifier_quick_capture_supported", {})["ok"], false);
    EXPECT_TRUE(
        invoke.call("set_double_modifier_quick_capture_enabled", enable(true))["ok"].is_null());
    ASSERT_TRUE(wait_until([&] {
        return invoke.error_output().find(diagnostic) != std::string::npos;
    })) << invoke.error_output();
    double_tap(session);
    EXPECT_TRUE(
        invoke.call("set_double_modifier_quick_capture_enabled", enable(false))["ok"].is_null());
    EXPECT_TRUE(
        invoke.call("set_double_modifier_quick_capture_enabled", enable(true))["ok"].is_null());
    std::this_thread::sleep_for(300ms);
    double_tap(session);
    EXPECT_EQ(invoke.finish(), 0);

    EXPECT_EQ(gesture_lines(invoke).size(), 0U);
    EXPECT_EQ(occurrences(invoke.error_output(), diagnostic), 1U) << invoke.error_output();
    const std::string calls = testing::read_text(trace);
    EXPECT_NE(calls.find("+++ exited with 0 +++"), std::string::npos) << calls;
    EXPECT_EQ(calls.find(".X11-unix"), std::string::npos) << calls;
}

TEST(DoubleCtrlGesture, WithoutADisplayOrWhenItGoesAwayTheThreadIdles) {
    testing::TempDir data;
    const auto enable = nlohmann::ordered_json{{"enabled", true}};

    StdioSession headless({"--data-dir", data.path().string()},
                          StdioLaunch{.unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}});
    EXPECT_EQ(headless.call("is_double_modifier_quick_capture_supported", {})["ok"], true);
    EXPECT_TRUE(headless.call("set_double_modifier_quick_capture_enabled", enable)["ok"].is_null());
    EXPECT_TRUE(wait_until([&] {
        return headless.error_output() == "[vellaris] The double-Ctrl gesture is unavailable: no "
                                          "X11 display (DISPLAY is not set)\n";
    })) << headless.error_output();
    EXPECT_EQ(headless.finish(), 0);

    // The display ends under a polling thread: the process carries on.
    auto display = std::make_unique<DesktopSession>(false);
    const fs::path trace = data.path() / "polls.trace";
    StdioLaunch launch = x11_launch(*display);
    trace_connects(launch, trace);
    // XCB sends each request with writev: the set-up, the key map, then one per poll.
    launch.wrapper[3] = "trace=connect,writev";
    StdioSession invoke({"--data-dir", data.path().string()}, launch);
    EXPECT_TRUE(invoke.call("set_double_modifier_quick_capture_enabled", enable)["ok"].is_null());
    ASSERT_TRUE(wait_until([&] { return occurrences(testing::read_text(trace), "writev(") >= 5; }))
        << testing::read_text(trace);
    display.reset();
    EXPECT_TRUE(wait_until([&] {
        return invoke.error_output() ==
               "[vellaris] The double-Ctrl gesture is unavailable: the X11 display went away\n";
    })) << invoke.error_output();
    EXPECT_EQ(invoke.call("is_double_modifier_quick_capture_supported", {})["ok"], true);
    EXPECT_EQ(invoke.finish(), 0);
}

}  // namespace
}  // namespace vellaris
