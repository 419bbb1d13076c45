/*
 * Checks command lookup, the quick capture switch and the registry of managed state. The first two
 * go through an in-process app and compare its text answers, and for the switch also the state
 * those commands change. The registry test needs no app: it fills a registry directly and then
 * provokes a duplicate.
 */
#include "commands/dispatcher.hpp"

#include "support/test_support.hpp"
#include "windows/window_state.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::InProcessApp;
using testing::TempDir;

TEST(Dispatcher, FindsOnlyExactNames) {
    TempDir data;
    InProcessApp app(data.path());
    const std::string known = "is_double_modifier_quick_capture_supported";
    // Each wrong name must come back unchanged in the message, including the empty one, which
    // leaves two spaces. Changing one letter's case or adding an "s" is enough to miss.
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
        EXPECT_EQ(app.call_text(name, R"({"any":"thing"})"), want);
    }
}

TEST(Dispatcher, DoubleModifierFlagStartsOneThreadAndFollowsTheLastCall) {
    TempDir data;
    InProcessApp app(data.path());
    auto* state = app.app().states.get<windows::DoubleModifierQuickCaptureState>();
    ASSERT_NE(state, nullptr);
    const std::string command = "set_double_modifier_quick_capture_enabled";
    const std::string prefix = "error: invalid args `enabled` for command `" + command + "`: ";

    // Refused arguments come first, so the checks after the next call also show that none of them
    // set the flag or started the thread.
    EXPECT_EQ(app.call_text(command, R"({"enabled":"true"})"),
              prefix + "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(app.call_text(command, R"({"enabled":null})"),
              prefix + "invalid type: null, expected a boolean");
    EXPECT_EQ(app.call_text(command, R"({})"),
              prefix + "command " + command + " missing required key enabled");
    EXPECT_EQ(app.call_text(command, R"({"enabled":false})"), "null");
    EXPECT_FALSE(state->gesture_thread_started.load());
    EXPECT_FALSE(state->enabled->load());

    // The flag goes on, off and on again. The thread's own flag, read after the last call, records
    // that it was started and is separate from whether the gesture is enabled.
    EXPECT_EQ(app.call_text(command, R"({"enabled":true})"), "null");
    EXPECT_EQ(app.call_text(command, R"({"enabled":false})"), "null");
    EXPECT_FALSE(state->enabled->load());
    EXPECT_EQ(app.call_text(command, R"({"enabled":true})"), "null");
    EXPECT_TRUE(state->gesture_thread_started.load());
    EXPECT_TRUE(state->enabled->load());
}

TEST(ManagedState, ASecondRegistrationOfATypeStopsTheProgram) {
    StateRegistry states;
    register_managed_state(states);
    // Pins the number of registered states; adding or removing one in register_managed_state means
    // changing this figure.
    EXPECT_EQ(states.size(), 7U);
    // The tray is already among those states, so managing another one must end the process. The
    // statement runs in a child process, which leaves this registry as it was.
    EXPECT_DEATH(states.manage(std::make_shared<windows::VellarisTray>()),
                 "state for type 'vellaris::windows::VellarisTray' is already being managed");
}

}  // namespace
}  // namespace vellaris
