/*
 * Checks the back end through its text command interface, where a success gives JSON text and a
 * failure gives "error: " and a message. Commands are looked up by exact name and their arguments
 * are checked strictly before anything changes. The quick capture tests compare a command's
 * answers with the managed state behind it, and test the Wayland decision separately with a
 * made-up environment. The last test shows that registering a second state of one type ends the
 * process.
 */
#include "app/backend.hpp"

#include <cstdlib>

#include "support/test_support.hpp"
#include "windows/quick_capture/gesture.hpp"
#include "windows/window_state.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::InProcessApp;
using testing::TempDir;

TEST(Backend, FindsOnlyExactNames) {
    // The known command answers true only outside a Wayland session. No other
    // thread of this test reads the environment yet.
    ::unsetenv("WAYLAND_DISPLAY");   // NOLINT(concurrency-mt-unsafe)
    ::unsetenv("XDG_SESSION_TYPE");  // NOLINT(concurrency-mt-unsafe)
    TempDir data;
    InProcessApp app(data.path());
    const std::string known = "is_double_modifier_quick_capture_supported";
    // The near misses differ from the known name in the case of the first or last letter or by one
    // extra letter, so a lookup by prefix or without regard to case would fail. The empty name
    // leaves two spaces in its message.
    const std::pair<std::string, std::string> cases[] = {
        {known, "true"},
        {"abcdefgh", "error: Command abcdefgh not found"},
        {std::string(45, 'a'), "error: Command " + std::string(45, 'a') + " not found"},
        {"", "error: Command  not found"},
        {"Is_double_modifier_quick_capture_supported",
         "error: Command Is_double_modifier_quick_capture_supported not found"},
        {known + "s", "error: Command " + known + "s not found"},
        {"is_double_modifier_quick_capture_supporteD",
         "error: Command is_double_modifier_quick_capture_supporteD not found"},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        // The known command ignores the argument it does not use, and an unknown name is reported
        // as such whatever the arguments are.
        EXPECT_EQ(app.call_text(name, R"({"any":"thing"})"), want);
    }
}

TEST(QuickCapture, DoubleModifierFlagStartsOneThreadAndFollowsTheLastCall) {
    TempDir data;
    InProcessApp app(data.path());
    auto* state = app.app().states.get<windows::DoubleModifierQuickCaptureState>();
    ASSERT_NE(state, nullptr);
    const std::string command = "set_double_modifier_quick_capture_enabled";
    const std::string prefix = "error: invalid args `enabled` for command `" + command + "`: ";

    // Only a JSON boolean is accepted: the text "true" is not converted, and null and a missing
    // key have different messages.
    EXPECT_EQ(app.call_text(command, R"({"enabled":"true"})"),
              prefix + "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(app.call_text(command, R"({"enabled":null})"),
              prefix + "invalid type: null, expected a boolean");
    EXPECT_EQ(app.call_text(command, R"({})"),
              prefix + "command " + command + " missing required key enabled");
    // Switching off something that was never on must not start the watch thread.
    EXPECT_EQ(app.call_text(command, R"({"enabled":false})"), "null");
    EXPECT_FALSE(state->watching());
    EXPECT_FALSE(state->enabled());

    // On, off, on: the flag follows the last call, while the thread is still watching at the end.
    EXPECT_EQ(app.call_text(command, R"({"enabled":true})"), "null");
    EXPECT_EQ(app.call_text(command, R"({"enabled":false})"), "null");
    EXPECT_FALSE(state->enabled());
    EXPECT_EQ(app.call_text(command, R"({"enabled":true})"), "null");
    EXPECT_TRUE(state->watching());
    EXPECT_TRUE(state->enabled());
    // The watch thread belongs to the state: the back end's end stops and joins it.
}

TEST(QuickCapture, DoubleModifierIsSupportedOutsideWayland) {
    struct Case {
        const char* wayland_display;
        const char* session_type;
        bool supported;
    };
    // A non-empty WAYLAND_DISPLAY or a session type of "wayland" is enough to rule the gesture
    // out. An empty WAYLAND_DISPLAY counts as unset, so "" with "tty" is supported, and
    // "wayland-0" with "x11" is not.
    const Case cases[] = {
        {nullptr, nullptr, true},
        {nullptr, "x11", true},
        {"", "tty", true},
        {"wayland-0", nullptr, false},
        {"wayland-0", "x11", false},
        {nullptr, "wayland", false},
        {"", "wayland", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wayland_display ? c.wayland_display : "(unset)") + " / " +
                     (c.session_type ? c.session_type : "(unset)"));
        // The lookup is passed in, so the process environment is neither read nor changed. Like
        // getenv, it returns null for an unset variable. The string_view makes the comparison go
        // by content and not by pointer.
        EXPECT_EQ(windows::double_modifier_supported([&c](const char* name) -> const char* {
                      const std::string_view key(name);
                      return key == "WAYLAND_DISPLAY"    ? c.wayland_display
                             : key == "XDG_SESSION_TYPE" ? c.session_type
                                                         : nullptr;
                  }),
                  c.supported);
    }
}

TEST(ManagedState, ASecondRegistrationOfATypeStopsTheProgram) {
    TempDir data;
    InProcessApp app(data.path());
    // EXPECT_DEATH runs the statement in a child process and matches its error output, so the app
    // in this process carries on.
    EXPECT_DEATH(app.app().states.manage(std::make_shared<windows::VellarisTray>()),
                 "state for type 'vellaris::windows::VellarisTray' is already being managed");
}

}  // namespace
}  // namespace vellaris
