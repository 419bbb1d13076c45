/*
 * Carries out the window commands: opening or focusing workspace and note windows, recording which
 * window shows which workspace, restoring the last session and routing deep links. Handlers read
 * and check their arguments first, then work with two sources of truth: the window host, which
 * knows the windows that exist, and the shared registry, which maps window labels to workspaces. A
 * new window is built, registered and given its cleanup, and the small helpers at the top do the
 * building and focusing and add context to the host's errors.
 */
#include "commands/window/window_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/window/window_routes.hpp"
#include "windows/manager/registry.hpp"
#include "windows/manager/session.hpp"

namespace vellaris::windows {
namespace {

constexpr const char* DEEP_LINK_FORWARD_EVENT = "vellaris://deep-link-forward";

// The action is "created", "focused-existing" or "switch-current", and the label names the window
// it concerns, which for "switch-current" is the caller itself.
struct WindowActionResult {
    std::string action;
    std::string window_label;
};

ordered_json to_answer(const WindowActionResult& result) {
    return {{"action", result.action}, {"window_label", result.window_label}};
}

// The four numbers equal the width, height, minimum width and minimum height of the main window in
// the application configuration; change both places to keep the windows alike. The failure context
// differs by caller because build_app_window puts it before the host's message.
AppWindowOptions workspace_window_options(std::string failure_context) {
    return {"Vellaris", std::move(failure_context), 1280, 768, 480, 640, false};
}

AppWindowOptions note_window_options() {
    return {"Vellaris", "Failed to create note window", 880, 720, 400, 320, false};
}

// The existence check comes first because the label may come from the registry rather than from
// the host. Unminimizing and showing are best effort with their results dropped, so a failure to
// focus is the one host error that reaches the caller.
Result<void> focus_existing_window(WindowHost& host, const std::string& label) {
    if (!host.window_exists(label)) {
        return fail(fmt::format("Window with label {} not found", label));
    }
    (void)host.unminimize(label);
    (void)host.show(label);
    if (auto focused = host.set_focus(label); !focused) {
        return fail(fmt::format("Failed to focus window {}: {}", label, focused.error().message));
    }
    return {};
}

// Joins the context and the host's message, so a host error "no display" for a new workspace
// window reads "Failed to create window: no display".
Result<void> build_app_window(WindowHost& host,
                              const std::string& label,
                              const std::string& route,
                              const AppWindowOptions& options) {
    if (auto built = host.build_window(label, route, options); !built) {
        return fail(fmt::format("{}: {}", options.failure_context, built.error().message));
    }
    return {};
}

// Unlike focus_existing_window this ignores a failed focus too: the window is already built, and
// the command should still answer "created".
void show_and_focus(WindowHost& host, const std::string& label) {
    (void)host.show(label);
    (void)host.set_focus(label);
}

WorkspaceWindowState& registry(AppContext& app) {
    // Start-up registers it before any command can run.
    return *app.states.get<WorkspaceWindowState>();
}

// Looks for a window that already shows the workspace and focuses it; failing that, builds one
// under a label derived from the workspace, and shows it once the mapping is registered.
Result<ordered_json> open_workspace_in_new_window(CommandCall& call) {
    const auto workspace = call.args.get<std::string>("workspaceUuid");
    if (!workspace) {
        return tl::make_unexpected(workspace.error());
    }
    // There are two layers here: the outer one says whether the argument could be read, the inner
    // one whether it holds a value. An unreadable route is an error, while an absent one becomes
    // "notes" below.
    const auto route = call.args.get<std::optional<std::string>>("route");
    if (!route) {
        return tl::make_unexpected(route.error());
    }
    WindowHost& host = call.app.windows();
    auto& state = registry(call.app);
    // The search goes by workspace and not by label, so a window that was opened for something
    // else and later switched to this workspace is found as well.
    if (const auto existing = window_for_workspace(state, *workspace)) {
        if (auto focused = focus_existing_window(host, *existing); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return to_answer({"focused-existing", *existing});
    }
    const std::string label = workspace_window_label(*workspace);
    const std::string page = workspace_window_route(*workspace, route->value_or("notes"));
    if (auto built = build_app_window(
            host, label, page, workspace_window_options("Failed to create window"));
        !built) {
        return tl::make_unexpected(built.error());
    }
    attach_window_cleanup(call.app, label);
    if (auto registered = register_workspace_window(state, label, *workspace); !registered) {
        return fail(
            fmt::format("Failed to register workspace mapping: {}", registered.error().message));
    }
    show_and_focus(host, label);
    return to_answer({"created", label});
}

// Keeps one window per note. The label is derived from the workspace and the file, so asking the
// host for that label is enough to tell whether the note is open, without a search of the
// registry.
Result<ordered_json> open_note_in_new_window(CommandCall& call) {
    const auto workspace = call.args.get<std::string>("workspaceUuid");
    if (!workspace) {
        return tl::make_unexpected(workspace.error());
    }
    const auto file_id = call.args.get<std::string>("fileId");
    if (!file_id) {
        return tl::make_unexpected(file_id.error());
    }
    WindowHost& host = call.app.windows();
    const std::string label = note_window_label(*workspace, *file_id);
    if (host.window_exists(label)) {
        if (auto focused = focus_existing_window(host, label); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return to_answer({"focused-existing", label});
    }
    if (auto built = build_app_window(
            host, label, note_window_route(*workspace, *file_id), note_window_options());
        !built) {
        return tl::make_unexpected(built.error());
    }
    // A note window is recorded as a satellite of its workspace, through a different registration
    // than the one workspace windows use.
    if (auto registered = register_satellite_window(registry(call.app), label, *workspace);
        !registered) {
        return fail(fmt::format("Failed to register note window satellite mapping: {}",
                                registered.error().message));
    }
    show_and_focus(host, label);
    attach_window_cleanup(call.app, label, WindowKind::Note);
    return to_answer({"created", label});
}

// Focuses another window that already shows the workspace, or else records the calling window as
// showing it. In the second case the answer "switch-current" tells the page to change over by
// itself.
Result<ordered_json> switch_workspace_or_focus_existing(CommandCall& call) {
    const auto workspace = call.args.get<std::string>("workspaceUuid");
    if (!workspace) {
        return tl::make_unexpected(workspace.error());
    }
    // Accepted and read for its argument check only: the interface navigates itself.
    if (const auto route = call.args.get<std::optional<std::string>>("route"); !route) {
        return tl::make_unexpected(route.error());
    }
    auto& state = registry(call.app);
    const std::string& caller = call.window_label;
    // The caller is excluded, so a window that asks for the workspace it already shows does not
    // merely focus itself; it is registered again and answered with "switch-current".
    if (const auto existing = window_for_workspace(state, *workspace);
        existing && *existing != caller) {
        if (auto focused = focus_existing_window(call.app.windows(), *existing); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return to_answer({"focused-existing", *existing});
    }
    // The label's prefix decides the kind of mapping: a caller whose label starts with "note-" is
    // registered as a satellite, while "main" takes the branch below.
    if (caller.starts_with("note-")) {
        if (auto registered = register_satellite_window(state, caller, *workspace); !registered) {
            return fail(fmt::format("Failed to register satellite mapping: {}",
                                    registered.error().message));
        }
    } else if (auto registered = register_workspace_window(state, caller, *workspace);
               !registered) {
        return fail(
            fmt::format("Failed to register workspace mapping: {}", registered.error().message));
    }
    return to_answer({"switch-current", caller});
}

// Has three outcomes for the calling window: no workspace or an empty one clears its mapping, a
// true satellite flag records a satellite, and a false or absent flag records a workspace window.
Result<ordered_json> set_current_window_workspace(CommandCall& call) {
    const auto workspace = call.args.get<std::optional<std::string>>("workspaceUuid");
    if (!workspace) {
        return tl::make_unexpected(workspace.error());
    }
    const auto satellite = call.args.get<std::optional<bool>>("satellite");
    if (!satellite) {
        return tl::make_unexpected(satellite.error());
    }
    auto& state = registry(call.app);
    // The optional is tested before its text, since looking into one without a value is undefined.
    if (!*workspace || (*workspace)->empty()) {
        if (auto cleared = clear_window_registration(state, call.window_label); !cleared) {
            return fail(
                fmt::format("Failed to clear workspace mapping: {}", cleared.error().message));
        }
    } else if (satellite->value_or(false)) {
        if (auto registered = register_satellite_window(state, call.window_label, **workspace);
            !registered) {
            return fail(fmt::format("Failed to register satellite workspace mapping: {}",
                                    registered.error().message));
        }
    } else if (auto registered = register_workspace_window(state, call.window_label, **workspace);
               !registered) {
        return fail(
            fmt::format("Failed to register workspace mapping: {}", registered.error().message));
    }
    return nullptr;
}

// Takes no label argument: the title goes to the window that made the call.
Result<ordered_json> set_window_title_safe(CommandCall& call) {
    const auto title = call.args.get<std::string>("title");
    if (!title) {
        return tl::make_unexpected(title.error());
    }
    if (auto set = call.app.windows().set_title(call.window_label, *title); !set) {
        return fail(fmt::format("Failed to set window title: {}", set.error().message));
    }
    return nullptr;
}

// Brings back the windows of the saved session, once per run of the program. The main window's own
// mapping is settled first, then the saved entries are narrowed to the given workspaces and
// reopened one after another.
Result<ordered_json> restore_workspace_window_session(CommandCall& call) {
    const auto workspace_uuids = call.args.get<std::vector<std::string>>("workspaceUuids");
    if (!workspace_uuids) {
        return tl::make_unexpected(workspace_uuids.error());
    }
    const auto primary = call.args.get<std::optional<std::string>>("primaryWorkspaceUuid");
    if (!primary) {
        return tl::make_unexpected(primary.error());
    }
    if (call.window_label != "main") {
        return fail("Only the main window can restore the workspace session");
    }
    auto* state = call.app.states.get<WorkspaceWindowState>();
    if (state == nullptr) {
        return fail("Workspace window state is unavailable");
    }
    // No primary is allowed and skips this test. With workspaces "a" and "b", a primary of "c" is
    // refused.
    if (*primary && std::find(workspace_uuids->begin(), workspace_uuids->end(), **primary) ==
                        workspace_uuids->end()) {
        return fail("The primary workspace is not in the hydrated registry");
    }
    // This comes after the checks above, so a refused call does not use up the one restore. A
    // later call, such as one after a page reload, finds the flag set and succeeds without opening
    // anything.
    if (state->session_restored.exchange(true)) {
        return nullptr;
    }
    // Registering the main window before the loop lets the loop's lookup see its workspace, so no
    // second window is opened for it.
    if (*primary) {
        if (auto registered = register_workspace_window(*state, "main", **primary); !registered) {
            return tl::make_unexpected(registered.error());
        }
    } else if (auto cleared = clear_window_registration(*state, "main"); !cleared) {
        return tl::make_unexpected(cleared.error());
    }
    const auto entries = read_workspace_window_session(call.app);
    if (!entries) {
        return tl::make_unexpected(entries.error());
    }
    WindowHost& host = call.app.windows();
    for (const auto& entry : select_entries_to_reopen(*entries, *workspace_uuids, *primary)) {
        // An entry is skipped when its label is taken or its workspace already has a window.
        // Because each reopened window is registered before the next entry is tested, two entries
        // for the same workspace open just one window.
        if (host.window_exists(entry.label) || window_for_workspace(*state, entry.workspace_uuid)) {
            continue;
        }
        const auto options = workspace_window_options("Failed to restore workspace window");
        if (auto built = build_app_window(host, entry.label, entry.route, options); !built) {
            return tl::make_unexpected(built.error());
        }
        attach_window_cleanup(call.app, entry.label);
        if (auto registered = register_workspace_window(*state, entry.label, entry.workspace_uuid);
            !registered) {
            return tl::make_unexpected(registered.error());
        }
    }
    return nullptr;
}

// Picks the window a deep link should go to: the focused one, else "main", else the smallest
// label. With "ws-b" and "note-a" open and neither focused, the answer is "note-a".
Result<ordered_json> deep_link_ambient_target_window(CommandCall& call) {
    WindowHost& host = call.app.windows();
    const auto labels = host.window_labels();
    for (const auto& label : labels) {
        // A focus query that fails counts as not focused, so one bad window does not stop the
        // search.
        if (host.is_focused(label).value_or(false)) {
            return label;
        }
    }
    if (std::find(labels.begin(), labels.end(), "main") != labels.end()) {
        return "main";
    }
    // Has to come before the minimum below, which would otherwise dereference the end of an empty
    // list.
    if (labels.empty()) {
        return fail("No Vellaris window available");
    }
    return *std::min_element(labels.begin(), labels.end());
}

// Sends the link as an event addressed to the one window named in the arguments.
Result<ordered_json> forward_deep_link_to_window(CommandCall& call) {
    const auto label = call.args.get<std::string>("windowLabel");
    if (!label) {
        return tl::make_unexpected(label.error());
    }
    const auto url = call.args.get<std::string>("url");
    if (!url) {
        return tl::make_unexpected(url.error());
    }
    // The target may have closed since it was chosen; that is answered as a success, and no event
    // is sent.
    if (!call.app.windows().window_exists(*label)) {
        return nullptr;
    }
    call.app.events.emit(DEEP_LINK_FORWARD_EVENT, *url, *label);
    return nullptr;
}

}  // namespace

// The target lookup is the one synchronous entry here: it finishes on the calling thread before
// dispatch returns, while the others run as tasks on the runtime.
void register_window_commands(CommandTable& table) {
    table.add_async("open_workspace_in_new_window", open_workspace_in_new_window);
    table.add_async("open_note_in_new_window", open_note_in_new_window);
    table.add_async("switch_workspace_or_focus_existing", switch_workspace_or_focus_existing);
    table.add_async("set_current_window_workspace", set_current_window_workspace);
    table.add_async("set_window_title_safe", set_window_title_safe);
    table.add_async("restore_workspace_window_session", restore_workspace_window_session);
    table.add_sync("deep_link_ambient_target_window", deep_link_ambient_target_window);
    table.add_async("forward_deep_link_to_window", forward_deep_link_to_window);
}

}  // namespace vellaris::windows
