/*
 * Pins down the registry's answers, with a fresh state for each test. Two maps are at work, one
 * from window label to workspace and one from workspace to its primary window, and they have to
 * stay consistent when a window moves, is displaced or closes. Registering a primary window or
 * clearing a label answers the workspace the label held before, and a poisoned lock turns that
 * answer into an error message.
 */
#include "windows/manager/registry.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

std::optional<std::string> none() {
    return std::nullopt;
}

TEST(WindowRegistry, KeepsOnePrimaryWindowPerWorkspace) {
    WorkspaceWindowState state;
    EXPECT_EQ(register_workspace_window(state, "A", "W1").value(), none());
    // B takes W1 from A, yet the answer is empty: it tells where B was before, not which window
    // lost its place.
    EXPECT_EQ(register_workspace_window(state, "B", "W1").value(), none());
    EXPECT_EQ(window_for_workspace(state, "W1"), "B");
    EXPECT_EQ(workspace_for_window(state, "A"), none());

    // Moving B on to W2 frees W1 and answers where B was.
    EXPECT_EQ(register_workspace_window(state, "B", "W2").value(), "W1");
    EXPECT_EQ(window_for_workspace(state, "W1"), none());
    EXPECT_EQ(window_for_workspace(state, "W2"), "B");

    // The same pair again answers the workspace itself and changes nothing.
    EXPECT_EQ(register_workspace_window(state, "B", "W2").value(), "W2");
    EXPECT_EQ(window_for_workspace(state, "W2"), "B");
}

TEST(WindowRegistry, SatellitesNeverBecomeAWorkspacesWindow) {
    WorkspaceWindowState state;
    ASSERT_TRUE(register_workspace_window(state, "A", "W1"));
    // A is already the primary window of W1. The satellite entry changes A's own workspace to W2
    // but leaves W1 pointing at A, so from here the two maps differ.
    ASSERT_TRUE(register_satellite_window(state, "A", "W2"));
    EXPECT_EQ(workspace_for_window(state, "A"), "W2");
    EXPECT_EQ(window_for_workspace(state, "W1"), "A");
    EXPECT_EQ(window_for_workspace(state, "W2"), none());

    // A note window destroyed later leaves the primary window registered.
    ASSERT_TRUE(register_satellite_window(state, "note-W1-x", "W1"));
    EXPECT_EQ(clear_window_registration(state, "note-W1-x").value(), "W1");
    EXPECT_EQ(window_for_workspace(state, "W1"), "A");
}

TEST(WindowRegistry, ClearingRemovesOnlyWhatTheLabelStillHolds) {
    WorkspaceWindowState state;
    ASSERT_TRUE(register_workspace_window(state, "A", "W1"));
    ASSERT_TRUE(register_workspace_window(state, "B", "W1"));
    // A lost its entry when B took W1, so clearing A finds nothing and must leave B's claim alone.
    EXPECT_EQ(clear_window_registration(state, "A").value(), none());
    EXPECT_EQ(window_for_workspace(state, "W1"), "B");
    EXPECT_EQ(clear_window_registration(state, "never").value(), none());
    EXPECT_EQ(clear_window_registration(state, "B").value(), "W1");
    EXPECT_EQ(window_for_workspace(state, "W1"), none());
}

TEST(WindowRegistry, APoisonedLockIsReportedAndReadsAsNoWindow) {
    WorkspaceWindowState state;
    ASSERT_TRUE(register_workspace_window(state, "A", "W1"));
    try {
        // The guard must still be alive at the throw: unwinding through it is what marks the lock
        // as poisoned for the calls below.
        auto held = state.workspace_by_window.lock();
        throw std::runtime_error("fails while holding the registry");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned =
        "workspace window registry lock poisoned: poisoned lock: another task failed inside";
    EXPECT_EQ(register_workspace_window(state, "B", "W2").error().message, poisoned);
    EXPECT_EQ(register_satellite_window(state, "B", "W2").error().message, poisoned);
    EXPECT_EQ(clear_window_registration(state, "A").error().message, poisoned);
    EXPECT_EQ(window_for_workspace(state, "W1"), "A");  // the other map still answers
}

}  // namespace
}  // namespace vellaris::windows
