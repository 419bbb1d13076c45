/*
 * Drives the window commands from end to end: JSON arguments go in through an in-process app, the
 * answer comes back as text, and the effects are read from the fake host's windows and from the
 * registry that ties window labels to workspaces. The registry and the host are separate records,
 * so the tests check that a command keeps them in step, or seed one without the other to see what
 * happens. A window can own a workspace or be a satellite, which knows its workspace but is not
 * found when that workspace is looked up. A call that names no calling window acts as "main".
 */
#include <algorithm>
#include <future>

#include "support/test_support.hpp"
#include "windows/fake_window_host.hpp"
#include "windows/manager/registry.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

using testing::FakeWindowHost;
using testing::InProcessApp;
using testing::RecordingEvents;
using testing::TempDir;

// The test framework builds a fresh fixture for each test, so windows, registrations and recorded
// events do not carry over from one test to the next.
class WindowCommands : public ::testing::Test {
protected:
    TempDir data;
    FakeWindowHost host;
    RecordingEvents events;
    // Declared last because it is handed the data path, the events and the host: members are built
    // in order of declaration and destroyed in reverse, so the app goes away before the objects it
    // points to.
    InProcessApp app{data.path(), &events, &host};

    // Gives the same registry object that the commands use, so a test can seed it or look into it
    // without a command. The result of get is dereferenced at once, so the app must hold this
    // state from its construction on.
    WorkspaceWindowState& registry() { return *app.app().states.get<WorkspaceWindowState>(); }
};

TEST_F(WindowCommands, TwoOpensOfOneWorkspaceAtOnceBothSucceed) {
    // Each window command is one step on the UI thread: the second open sees
    // the first one's window instead of building a second.
    for (int round = 0; round < 50; ++round) {
        // A new workspace each round, W0 to W49, so each round starts without a window and has one
        // to create.
        const std::string args = R"({"workspaceUuid":"W)" + std::to_string(round) + R"("})";
        // The async policy puts each call on its own thread. A deferred call would run inside
        // get(), one after the other, and the two opens could not meet.
        auto first = std::async(std::launch::async, [&] {
            return app.call_text("open_workspace_in_new_window", args);
        });
        auto second = std::async(std::launch::async, [&] {
            return app.call_text("open_workspace_in_new_window", args);
        });
        std::vector<std::string> answers{first.get(), second.get()};
        // Either thread may come first. Sorting puts "created" before "focused-existing", so one
        // expected list fits both outcomes.
        std::sort(answers.begin(), answers.end());
        const std::string label = "ws-W" + std::to_string(round);
        EXPECT_EQ(answers,
                  (std::vector<std::string>{
                      R"({"action":"created","window_label":")" + label + R"("})",
                      R"({"action":"focused-existing","window_label":")" + label + R"("})"}));
    }
}

TEST_F(WindowCommands, AWorkspaceGetsOneWindowAndASecondRequestFocusesIt) {
    EXPECT_EQ(app.call_text("open_workspace_in_new_window", R"({"workspaceUuid":"W"})"),
              R"({"action":"created","window_label":"ws-W"})");
    const auto& window = host.windows.at("ws-W");
    // No route was given, so the window opens on the workspace's "notes" page.
    EXPECT_EQ(window.route, "/workspace/W/notes");
    EXPECT_EQ(window.options.width, 1280);
    EXPECT_EQ(window.options.min_width, 480);
    EXPECT_EQ(window.options.min_height, 640);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window_for_workspace(registry(), "W"), "ws-W");

    // Cleared by hand, so that the flag found set below can come only from the second request.
    host.windows.at("ws-W").focused = false;
    // A different route does not ask for a different window: the workspace alone decides, and the
    // window count stays at one.
    EXPECT_EQ(
        app.call_text("open_workspace_in_new_window", R"({"workspaceUuid":"W","route":"graph"})"),
        R"({"action":"focused-existing","window_label":"ws-W"})");
    EXPECT_TRUE(host.windows.at("ws-W").focused);
    EXPECT_EQ(host.windows.size(), 1U);

    // An empty route is not a missing one. It is used as given and yields "/workspace/V/", where
    // leaving it out yields ".../notes".
    EXPECT_EQ(app.call_text("open_workspace_in_new_window", R"({"workspaceUuid":"V","route":""})"),
              R"({"action":"created","window_label":"ws-V"})");
    EXPECT_EQ(host.windows.at("ws-V").route, "/workspace/V/");

    // Closing the window clears its registration.
    host.destroy("ws-W");
    EXPECT_EQ(window_for_workspace(registry(), "W"), std::nullopt);
}

TEST_F(WindowCommands, ARegistryThatNamesAClosedWindowAnswersNotFound) {
    // Seeds the registry alone, so it names a window that the host does not have.
    ASSERT_TRUE(register_workspace_window(registry(), "ws-gone", "W"));
    // The lookup finds ws-gone, focusing it fails, and that error is the answer. The command does
    // not fall back to building a new window, as the empty host shows.
    EXPECT_EQ(app.call_text("open_workspace_in_new_window", R"({"workspaceUuid":"W"})"),
              "error: Window with label ws-gone not found");
    EXPECT_TRUE(host.windows.empty());
}

TEST_F(WindowCommands, AFailedBuildRegistersNothing) {
    // Makes the host refuse to build. Each of the two commands puts its own words before the same
    // host error.
    host.build_error = "display unavailable";
    EXPECT_EQ(app.call_text("open_workspace_in_new_window", R"({"workspaceUuid":"W"})"),
              "error: Failed to create window: display unavailable");
    EXPECT_EQ(app.call_text("open_note_in_new_window", R"({"workspaceUuid":"W","fileId":"a.md"})"),
              "error: Failed to create note window: display unavailable");
    // A registration left behind here would make the next open try to focus a window that was
    // never built, and answer "not found" as in the test above.
    EXPECT_EQ(window_for_workspace(registry(), "W"), std::nullopt);
}

TEST_F(WindowCommands, NoteWindowsAreSatellitesFoundAgainByTheirKey) {
    // The part after the workspace is the note's key. It is written out in full because the label
    // must come out the same on each request, or an open note could not be found again.
    const std::string label = "note-W-cf1780a5110788fbf6e7994f3dc5a283";
    const std::string args = R"({"workspaceUuid":"W","fileId":"Daily/2024 notes.md"})";
    EXPECT_EQ(app.call_text("open_note_in_new_window", args),
              R"({"action":"created","window_label":")" + label + "\"}");
    // The file id travels in the query, so its slash becomes %2F and its space %20.
    EXPECT_EQ(host.windows.at(label).route,
              "/popout/workspace/W/note?file=Daily%2F2024%20notes.md");
    EXPECT_EQ(host.windows.at(label).options.width, 880);
    EXPECT_EQ(host.windows.at(label).options.min_height, 320);
    EXPECT_EQ(app.call_text("open_note_in_new_window", args),
              R"({"action":"focused-existing","window_label":")" + label + "\"}");
    // The two lookups differ on purpose: the note window leads to W, but W does not lead to the
    // note window, so the note does not stand in for the workspace's own window.
    EXPECT_EQ(workspace_for_window(registry(), label), "W");
    EXPECT_EQ(window_for_workspace(registry(), "W"), std::nullopt);
    // The same file id under another workspace is another note. Had V been given W's window, both
    // calls would answer with the same text.
    EXPECT_NE(app.call_text("open_note_in_new_window",
                            R"({"workspaceUuid":"V","fileId":"Daily/2024 notes.md"})"),
              app.call_text("open_note_in_new_window", args));
}

TEST_F(WindowCommands, SwitchingFocusesTheHolderOrTakesTheWorkspace) {
    // Windows built straight on the host are not registered, so the claim of ws-W on W is added by
    // hand below.
    ASSERT_TRUE(host.build_window("main", "/", {}));
    ASSERT_TRUE(host.build_window("ws-W", "/workspace/W", {}));
    ASSERT_TRUE(register_workspace_window(registry(), "ws-W", "W"));

    // Called from main while ws-W holds W: the holder is focused and main keeps what it shows.
    EXPECT_EQ(
        app.call_text("switch_workspace_or_focus_existing", R"({"workspaceUuid":"W"})", "main"),
        R"({"action":"focused-existing","window_label":"ws-W"})");
    // The caller is itself the holder, so there is nothing else to focus and it is told to switch
    // in place. Its registration stays.
    EXPECT_EQ(app.call_text("switch_workspace_or_focus_existing",
                            R"({"workspaceUuid":"W","route":"x"})",
                            "ws-W"),
              R"({"action":"switch-current","window_label":"ws-W"})");
    EXPECT_EQ(window_for_workspace(registry(), "W"), "ws-W");

    // Nobody holds V, so the caller takes it. The arguments do not mention a satellite, yet this
    // "note-" window is recorded as one: it leads to V, but V does not lead to it.
    EXPECT_EQ(
        app.call_text("switch_workspace_or_focus_existing", R"({"workspaceUuid":"V"})", "note-V-k"),
        R"({"action":"switch-current","window_label":"note-V-k"})");
    EXPECT_EQ(window_for_workspace(registry(), "V"), std::nullopt);
    EXPECT_EQ(workspace_for_window(registry(), "note-V-k"), "V");
}

TEST_F(WindowCommands, TheCurrentWorkspaceIsRecordedClearedOrKeptAsSatellite) {
    EXPECT_EQ(app.call_text("set_current_window_workspace", R"({"workspaceUuid":"W"})"), "null");
    EXPECT_EQ(window_for_workspace(registry(), "W"), "main");
    EXPECT_EQ(app.call_text("set_current_window_workspace",
                            R"({"workspaceUuid":"V","satellite":true})",
                            "quick-capture"),
              "null");
    EXPECT_EQ(window_for_workspace(registry(), "V"), std::nullopt);
    // An empty workspace id clears the caller's record, here that of main, even when the satellite
    // flag is set.
    EXPECT_EQ(
        app.call_text("set_current_window_workspace", R"({"workspaceUuid":"","satellite":true})"),
        "null");
    EXPECT_EQ(window_for_workspace(registry(), "W"), std::nullopt);
    EXPECT_EQ(app.call_text("set_current_window_workspace", R"({"satellite":"yes"})"),
              "error: invalid args `satellite` for command `set_current_window_workspace`: invalid "
              "type: string "
              "\"yes\", expected a boolean");
}

TEST_F(WindowCommands, TitlesGoToTheCallingWindow) {
    ASSERT_TRUE(host.build_window("main", "/", {}));
    EXPECT_EQ(app.call_text("set_window_title_safe", R"({"title":"Notes — W"})"), "null");
    EXPECT_EQ(host.windows.at("main").title, "Notes — W");
    // The title goes to the caller's label, so a caller without a window gets the host's error
    // behind the command's own prefix.
    EXPECT_EQ(app.call_text("set_window_title_safe", R"({"title":"x"})", "ws-none"),
              "error: Failed to set window title: no such window");
}

TEST_F(WindowCommands, RestoreReopensSavedWindowsOnceAndHidden) {
    // Four saved windows, one of them as an array with its values in the order label, workspace,
    // route. Both forms must be accepted.
    data.write("workspace-windows.json",
               R"([{"label":"main","workspace_uuid":"A","route":"/workspace/A"},)"
               R"({"label":"ws-B","workspace_uuid":"B","route":"/workspace/B/notes"},)"
               R"(["ws-C","C","/workspace/C"],)"
               R"({"label":"ws-D","workspace_uuid":"D","route":"/workspace/D"}])");
    ASSERT_TRUE(host.build_window("main", "/", {}));
    // D is already open under a label other than the saved one, so restoring ws-D would give it a
    // second window.
    ASSERT_TRUE(host.build_window("ws-mine", "/workspace/D", {}));
    ASSERT_TRUE(register_workspace_window(registry(), "ws-mine", "D"));

    const std::string args = R"({"workspaceUuids":["A","B","C","D"],"primaryWorkspaceUuid":"A"})";
    EXPECT_EQ(app.call_text("restore_workspace_window_session", args, "ws-B"),
              "error: Only the main window can restore the workspace session");
    // A refused call must not set the flag, or the proper call from main further down would do
    // nothing.
    EXPECT_FALSE(registry().session_restored.load());
    EXPECT_EQ(app.call_text("restore_workspace_window_session",
                            R"({"workspaceUuids":["B"],"primaryWorkspaceUuid":""})"),
              "error: The primary workspace is not in the hydrated registry");
    EXPECT_FALSE(registry().session_restored.load());

    EXPECT_EQ(app.call_text("restore_workspace_window_session", args), "null");
    EXPECT_EQ(window_for_workspace(registry(), "A"), "main");
    EXPECT_EQ(window_for_workspace(registry(), "B"), "ws-B");
    EXPECT_EQ(window_for_workspace(registry(), "C"), "ws-C");
    EXPECT_EQ(window_for_workspace(registry(), "D"), "ws-mine");  // already had a window
    EXPECT_FALSE(host.windows.contains("ws-D"));
    EXPECT_FALSE(host.windows.at("ws-B").visible);
    EXPECT_EQ(host.windows.at("ws-B").route, "/workspace/B/notes");
    EXPECT_EQ(host.windows.at("ws-B").options.failure_context,
              "Failed to restore workspace window");

    // With ws-B closed again, a second restore could bring it back. The flag set by the first one
    // turns the repeat into a plain "null".
    host.destroy("ws-B");
    EXPECT_EQ(app.call_text("restore_workspace_window_session", args), "null");
    EXPECT_FALSE(host.windows.contains("ws-B"));
}

TEST_F(WindowCommands, ABrokenSessionFileIsReportedAndNotRetried) {
    data.write("workspace-windows.json", " \n");
    const std::string args = R"({"workspaceUuids":[]})";
    EXPECT_EQ(app.call_text("restore_workspace_window_session", args),
              "error: Failed to parse workspace window session: syntax error while parsing value - "
              "unexpected end of input; expected '[', '{', or a literal at line 2 column 1");
    // The failed read has used up the one restore, so the same call now answers without an error.
    EXPECT_EQ(app.call_text("restore_workspace_window_session", args), "null");
}

TEST_F(WindowCommands, TheAmbientDeepLinkTargetFollowsFocusThenMainThenTheSmallestLabel) {
    EXPECT_EQ(app.call_text("deep_link_ambient_target_window", "{}"),
              "error: No Vellaris window available");
    ASSERT_TRUE(host.build_window("ws-W", "/", {}));
    ASSERT_TRUE(host.build_window("note-W-k", "/", {}));
    // No main window and no focus, so the labels decide: "note-W-k" sorts before "ws-W".
    EXPECT_EQ(app.call_text("deep_link_ambient_target_window", "{}"), "\"note-W-k\"");
    ASSERT_TRUE(host.build_window("main", "/", {}));
    EXPECT_EQ(app.call_text("deep_link_ambient_target_window", "{}"), "\"main\"");
    // ws-W is neither main nor the smallest label, so focus alone can make it the answer.
    ASSERT_TRUE(host.set_focus("ws-W"));
    EXPECT_EQ(app.call_text("deep_link_ambient_target_window", "{}"), "\"ws-W\"");
}

TEST_F(WindowCommands, AForwardedDeepLinkReachesOneWindowOnly) {
    ASSERT_TRUE(host.build_window("ws-W", "/", {}));
    // An unknown label is not an error: the answer is "null" and no event goes out.
    EXPECT_EQ(app.call_text("forward_deep_link_to_window",
                            R"({"windowLabel":"ws-gone","url":"vellaris://x"})"),
              "null");
    EXPECT_TRUE(events.events.empty());
    EXPECT_EQ(app.call_text("forward_deep_link_to_window",
                            R"({"windowLabel":"ws-W","url":"vellaris://open?a=1"})"),
              "null");
    ASSERT_EQ(events.events.size(), 1U);
    EXPECT_EQ(events.events[0].name, "vellaris://deep-link-forward");
    // The payload is JSON text, so the link arrives with its quotes. The target names the one
    // window that should get it.
    EXPECT_EQ(events.events[0].payload, "\"vellaris://open?a=1\"");
    EXPECT_EQ(events.events[0].target, "ws-W");
}

}  // namespace
}  // namespace vellaris::windows
