/*
 * Provides the commands that open, switch, register and restore windows and that route deep links.
 * The opening commands look for a window to focus first; otherwise they build one, record it in
 * the registry and then show it. All the bodies that use the shared WorkspaceWindowState run
 * through on_ui, which makes a look-up and the change based on it one step. Failures travel back
 * as Result values, with context added where a registration or a title change fails.
 */
#include "windows/window_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "windows/manager/registry.hpp"
#include "windows/manager/session.hpp"
#include "windows/window_actions.hpp"
#include "windows/window_routes.hpp"

namespace vellaris::windows {
namespace {

constexpr const char* DEEP_LINK_FORWARD_EVENT = "vellaris://deep-link-forward";

// The failure text is a parameter because opening and restoring report differently;
// build_app_window puts it before the host's error. The values fill AppWindowOptions by position,
// so their order has to follow that type.
AppWindowOptions workspace_window_options(std::string failure_context) {
    return {"Vellaris", std::move(failure_context), 1280, 768, 480, 640, false};
}

AppWindowOptions note_window_options() {
    return {"Vellaris", "Failed to create note window", 880, 720, 400, 320, false};
}

// The results are dropped on purpose: the callers have already built and registered the window, so
// a failed show or focus does not turn the command into an error.
void show_and_focus(WindowHost& host, const std::string& label) {
    (void)host.show(label);
    (void)host.set_focus(label);
}

// Shared by the open and the switch command. Without a route, opening falls back to "notes".
struct OpenWorkspaceArgs {
    std::string workspace_uuid;
    std::optional<std::string> route;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceUuid", &OpenWorkspaceArgs::workspace_uuid),
                        field("route", &OpenWorkspaceArgs::route));
};

struct OpenNoteArgs {
    std::string workspace_uuid;
    std::string file_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceUuid", &OpenNoteArgs::workspace_uuid),
                        field("fileId", &OpenNoteArgs::file_id));
};

// Both fields may be absent: no workspace, or an empty one, clears the window's registration, and
// a missing satellite flag counts as false.
struct SetCurrentWorkspaceArgs {
    std::optional<std::string> workspace_uuid;
    std::optional<bool> satellite;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceUuid", &SetCurrentWorkspaceArgs::workspace_uuid),
                        field("satellite", &SetCurrentWorkspaceArgs::satellite));
};

struct SetTitleArgs {
    std::string title;
    static constexpr auto FIELDS = std::make_tuple(field("title", &SetTitleArgs::title));
};

// The list holds the workspaces that may be reopened, and the primary, when given, has to be one
// of them.
struct RestoreSessionArgs {
    std::vector<std::string> workspace_uuids;
    std::optional<std::string> primary_workspace_uuid;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceUuids", &RestoreSessionArgs::workspace_uuids),
                        field("primaryWorkspaceUuid", &RestoreSessionArgs::primary_workspace_uuid));
};

struct ForwardDeepLinkArgs {
    std::string window_label;
    std::string url;
    static constexpr auto FIELDS =
        std::make_tuple(field("windowLabel", &ForwardDeepLinkArgs::window_label),
                        field("url", &ForwardDeepLinkArgs::url));
};

/// Runs a window command's whole body in one trip to the UI thread, so that
/// its look-ups and its changes to the windows and the registry are one step
/// that no other window command can come between.
template <class F, class R = std::invoke_result_t<F>>
R on_ui(CommandCall& call, F body) {
    // Filled from inside the callback, which captures it and the body by reference; this relies on
    // run_on_ui returning only once the callback has finished or will not run.
    std::optional<R> answer;
    call.app.windows().run_on_ui([&] { answer.emplace(body()); });
    // Still empty means the body did not run. R therefore has to be a Result type that can hold
    // the failure.
    if (!answer) {
        return fail("the application is shutting down");
    }
    return std::move(*answer);
}

// Focuses the window that already shows the workspace, or creates one. The new window stays hidden
// until its registration has succeeded, so a failed command does not bring it to the front.
Result<WindowActionResult> open_workspace_in_new_window(CommandCall& call,
                                                        WorkspaceWindowState& state,
                                                        const OpenWorkspaceArgs& args) {
    WindowHost& host = call.app.windows();
    if (const auto existing = window_for_workspace(state, args.workspace_uuid)) {
        if (auto focused = focus_existing_window(host, *existing); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return WindowActionResult{"focused-existing", *existing};
    }
    const std::string label = workspace_window_label(args.workspace_uuid);
    // Without a route the page for workspace "abc" is "/workspace/abc/notes".
    const std::string page =
        workspace_window_route(args.workspace_uuid, args.route.value_or("notes"));
    if (auto built = build_app_window(
            host, label, page, workspace_window_options("Failed to create window"));
        !built) {
        return tl::make_unexpected(built.error());
    }
    attach_window_cleanup(call.app, label);
    if (auto registered = register_workspace_window(state, label, args.workspace_uuid);
        !registered) {
        return fail(
            fmt::format("Failed to register workspace mapping: {}", registered.error().message));
    }
    show_and_focus(host, label);
    return WindowActionResult{"created", label};
}

// Finds an open note by its label instead of through the registry: the label is derived from
// workspace and file, so the same pair leads to the same window, while the same file id under
// another workspace gets its own.
Result<WindowActionResult>
open_note_in_new_window(CommandCall& call, WorkspaceWindowState& state, const OpenNoteArgs& args) {
    WindowHost& host = call.app.windows();
    const std::string label = note_window_label(args.workspace_uuid, args.file_id);
    if (host.window_exists(label)) {
        if (auto focused = focus_existing_window(host, label); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return WindowActionResult{"focused-existing", label};
    }
    if (auto built = build_app_window(host,
                                      label,
                                      note_window_route(args.workspace_uuid, args.file_id),
                                      note_window_options());
        !built) {
        return tl::make_unexpected(built.error());
    }
    // A note window is recorded as a satellite of its workspace, not as the workspace's own
    // window.
    if (auto registered = register_satellite_window(state, label, args.workspace_uuid);
        !registered) {
        return fail(fmt::format("Failed to register note window satellite mapping: {}",
                                registered.error().message));
    }
    show_and_focus(host, label);
    attach_window_cleanup(call.app, label, WindowKind::Note);
    return WindowActionResult{"created", label};
}

// Brings another window forward if that one holds the workspace; otherwise it points the calling
// window at it. The action in the answer, "focused-existing" or "switch-current", tells the
// interface which of the two happened.
Result<WindowActionResult> switch_workspace_or_focus_existing(CommandCall& call,
                                                              WorkspaceWindowState& state,
                                                              const OpenWorkspaceArgs& args) {
    // `route` is read for its argument check only: the interface navigates itself.
    const std::string& caller = call.window_label;
    // A caller that already holds the workspace is not sent to itself: it falls through, is
    // registered again and gets "switch-current".
    if (const auto existing = window_for_workspace(state, args.workspace_uuid);
        existing && *existing != caller) {
        if (auto focused = focus_existing_window(call.app.windows(), *existing); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return WindowActionResult{"focused-existing", *existing};
    }
    // Note windows are told apart by the prefix that note_window_label writes, so the two must
    // stay in step. They remain satellites even when they switch workspace.
    if (caller.starts_with("note-")) {
        if (auto registered = register_satellite_window(state, caller, args.workspace_uuid);
            !registered) {
            return fail(fmt::format("Failed to register satellite mapping: {}",
                                    registered.error().message));
        }
    } else if (auto registered = register_workspace_window(state, caller, args.workspace_uuid);
               !registered) {
        return fail(
            fmt::format("Failed to register workspace mapping: {}", registered.error().message));
    }
    return WindowActionResult{"switch-current", caller};
}

// Records what the calling window shows. An absent or empty workspace is tested first, so it
// clears the registration whatever the satellite flag says.
Result<void> set_current_window_workspace(CommandCall& call,
                                          WorkspaceWindowState& state,
                                          const SetCurrentWorkspaceArgs& args) {
    const auto& workspace = args.workspace_uuid;
    if (!workspace || workspace->empty()) {
        if (auto cleared = clear_window_registration(state, call.window_label); !cleared) {
            return fail(
                fmt::format("Failed to clear workspace mapping: {}", cleared.error().message));
        }
    } else if (args.satellite.value_or(false)) {
        if (auto registered = register_satellite_window(state, call.window_label, *workspace);
            !registered) {
            return fail(fmt::format("Failed to register satellite workspace mapping: {}",
                                    registered.error().message));
        }
    } else if (auto registered = register_workspace_window(state, call.window_label, *workspace);
               !registered) {
        return fail(
            fmt::format("Failed to register workspace mapping: {}", registered.error().message));
    }
    return {};
}

// Reopens the windows of the saved session, once per WorkspaceWindowState. The main window is
// registered first, then the saved entries are read, filtered against the known workspaces and
// built one by one.
Result<void> restore_workspace_window_session(CommandCall& call,
                                              WorkspaceWindowState& state,
                                              const RestoreSessionArgs& args) {
    const auto& workspace_uuids = args.workspace_uuids;
    const auto& primary = args.primary_workspace_uuid;
    if (call.window_label != "main") {
        return fail("Only the main window can restore the workspace session");
    }
    if (primary && std::find(workspace_uuids.begin(), workspace_uuids.end(), *primary) ==
                       workspace_uuids.end()) {
        return fail("The primary workspace is not in the hydrated registry");
    }
    // The exchange sets the flag and reads its old value in one step. It comes after the argument
    // checks, so a refused call does not use up the restore; later calls succeed without doing
    // anything.
    if (state.session_restored.exchange(true)) {
        return {};
    }
    // The main window's registration is settled before the loop, which looks each workspace up in
    // the registry. Without a primary, whatever main was registered for is cleared.
    if (primary) {
        if (auto registered = register_workspace_window(state, "main", *primary); !registered) {
            return tl::make_unexpected(registered.error());
        }
    } else if (auto cleared = clear_window_registration(state, "main"); !cleared) {
        return tl::make_unexpected(cleared.error());
    }
    const auto entries = read_workspace_window_session(call.app);
    if (!entries) {
        return tl::make_unexpected(entries.error());
    }
    WindowHost& host = call.app.windows();
    for (const auto& entry : select_entries_to_reopen(*entries, workspace_uuids, primary)) {
        // Checked anew for each entry, so a label that occurs twice in the list is built once: the
        // second round finds the window from the first.
        if (host.window_exists(entry.label) || window_for_workspace(state, entry.workspace_uuid)) {
            continue;
        }
        const auto options = workspace_window_options("Failed to restore workspace window");
        // The first failure ends the restore with its error, and windows from earlier rounds stay.
        // Unlike the open commands, this one does not call show_and_focus.
        if (auto built = build_app_window(host, entry.label, entry.route, options); !built) {
            return tl::make_unexpected(built.error());
        }
        attach_window_cleanup(call.app, entry.label);
        if (auto registered = register_workspace_window(state, entry.label, entry.workspace_uuid);
            !registered) {
            return tl::make_unexpected(registered.error());
        }
    }
    return {};
}

// Picks the window for a deep link that names none: the focused one, then "main", then the first
// label in byte order.
Result<std::string> deep_link_ambient_target_window(CommandCall& call) {
    WindowHost& host = call.app.windows();
    const auto labels = host.window_labels();
    for (const auto& label : labels) {
        // A window whose focus state cannot be read counts as not focused, so the search goes on.
        if (host.is_focused(label).value_or(false)) {
            return label;
        }
    }
    if (std::find(labels.begin(), labels.end(), "main") != labels.end()) {
        return std::string("main");
    }
    if (labels.empty()) {
        return fail("No Vellaris window available");
    }
    // The smallest label makes the choice independent of the order in which the host lists
    // windows: "note-a" wins over "ws-a". The list is known not to be empty here, so the
    // dereference is valid.
    return *std::min_element(labels.begin(), labels.end());
}

// A window that has gone is no error: the link is dropped and the command still succeeds. The
// label is passed along with the event to say which window it is for.
Result<void> forward_deep_link_to_window(CommandCall& call, const ForwardDeepLinkArgs& args) {
    if (!call.app.windows().window_exists(args.window_label)) {
        return {};
    }
    call.app.events.emit(DEEP_LINK_FORWARD_EVENT, args.url, args.window_label);
    return {};
}

}  // namespace

// The handlers keep a reference to state, so it has to outlive the table. Inside a handler, call
// and args are captured by reference too, which holds because on_ui has its answer before the
// handler returns.
void register_window_commands(CommandTable& table, WorkspaceWindowState& state) {
    table.add_async<OpenWorkspaceArgs>(
        "open_workspace_in_new_window", [&state](CommandCall& call, const OpenWorkspaceArgs& args) {
            return on_ui(call, [&] { return open_workspace_in_new_window(call, state, args); });
        });
    table.add_async<OpenNoteArgs>(
        "open_note_in_new_window", [&state](CommandCall& call, const OpenNoteArgs& args) {
            return on_ui(call, [&] { return open_note_in_new_window(call, state, args); });
        });
    table.add_async<OpenWorkspaceArgs>(
        "switch_workspace_or_focus_existing",
        [&state](CommandCall& call, const OpenWorkspaceArgs& args) {
            return on_ui(call,
                         [&] { return switch_workspace_or_focus_existing(call, state, args); });
        });
    table.add_async<SetCurrentWorkspaceArgs>(
        "set_current_window_workspace",
        [&state](CommandCall& call, const SetCurrentWorkspaceArgs& args) {
            return on_ui(call, [&] { return set_current_window_workspace(call, state, args); });
        });
    // Needs no trip through on_ui for consistency: it makes a single host call and touches no
    // registry.
    table.add_async<SetTitleArgs>(
        "set_window_title_safe", [](CommandCall& call, const SetTitleArgs& args) -> Result<void> {
            if (auto set = call.app.windows().set_title(call.window_label, args.title); !set) {
                return fail(fmt::format("Failed to set window title: {}", set.error().message));
            }
            return {};
        });
    table.add_async<RestoreSessionArgs>(
        "restore_workspace_window_session",
        [&state](CommandCall& call, const RestoreSessionArgs& args) {
            return on_ui(call, [&] { return restore_workspace_window_session(call, state, args); });
        });
    table.add_sync<NoArgs>("deep_link_ambient_target_window", [](CommandCall& call, const NoArgs&) {
        return on_ui(call, [&] { return deep_link_ambient_target_window(call); });
    });
    table.add_async<ForwardDeepLinkArgs>(
        "forward_deep_link_to_window", [](CommandCall& call, const ForwardDeepLinkArgs& args) {
            return on_ui(call, [&] { return forward_deep_link_to_window(call, args); });
        });
}

}  // namespace vellaris::windows
