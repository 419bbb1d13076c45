// The floating quick-capture window: at most one, labelled `quick-capture`,
// pointed at one workspace at a time and only ever hidden, never closed, by
// these commands. Its warm and show paths hold window_operation_lock, so two
// of them never both build it and a tray hidden meanwhile is respected.

#include "windows/quick_capture/window.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "lib/url_text.hpp"
#include "windows/window_actions.hpp"
#include "workspace/watcher_state.hpp"

namespace vellaris::windows {
namespace {

// Shared by the warm, open and toggle commands. An empty id is dealt with further down, and
// differently: warming answers `skipped`, while showing fails with an error.
struct WorkspaceArgs {
    std::string workspace_uuid;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceUuid", &WorkspaceArgs::workspace_uuid));
};

struct DismissArgs {
    bool deactivate_application = false;  // read for its check only: hiding is all there is
    static constexpr auto FIELDS =
        std::make_tuple(field("deactivateApplication", &DismissArgs::deactivate_application));
};

struct NotificationArgs {
    std::string title;
    std::string body;
    static constexpr auto FIELDS = std::make_tuple(field("title", &NotificationArgs::title),
                                                   field("body", &NotificationArgs::body));
};

// Each successful outcome of warm, show and toggle is built here, so the reply carries the same
// fixed label even for `skipped` or `disabled`, when there may be no window at all.
WindowActionResult action(const char* name) {
    return {name, QUICK_CAPTURE_WINDOW};
}

// Warm and show both build from these options, so the window comes out the same whichever command
// happens to create it.
AppWindowOptions quick_capture_options() {
    return {"Quick Capture", "Failed to create quick capture window", 440, 380, 360, 280, true};
}

/// The page's route; the workspace id is one path segment whatever it holds.
std::string quick_capture_route(const std::string& workspace) {
    // The sync below compares this encoded text with the current URL's path, so building and
    // comparing must go on using the same function; if the two differed, each sync would navigate
    // again.
    return fmt::format("/popout/workspace/{}/quick-capture", percent_encode(workspace));
}

// Called once the window has been built or pointed at its route. It adds only the context to the
// error, so a failed mapping can be told from a failed build or navigation.
Result<void> register_satellite(WorkspaceWindowState& registry, const std::string& workspace) {
    if (auto registered = register_satellite_window(registry, QUICK_CAPTURE_WINDOW, workspace);
        !registered) {
        return fail(fmt::format("Failed to register quick capture satellite mapping: {}",
                                registered.error().message));
    }
    return {};
}

/// Points the existing window at the workspace's route (a window already on
/// it is not reloaded) and maps it to the workspace.
Result<void> sync_quick_capture_window(WindowHost& host,
                                       WorkspaceWindowState& registry,
                                       const std::string& workspace) {
    std::string base_label;
    // The base URL lends nothing but its scheme and authority, which is why `main` can stand in
    // for the quick-capture window. Both callers have just seen that window exist, so the first
    // branch is the expected one.
    if (host.window_exists(QUICK_CAPTURE_WINDOW)) {
        base_label = QUICK_CAPTURE_WINDOW;
    } else if (host.window_exists("main")) {
        base_label = "main";
    } else {
        return fail("Missing webview to resolve Quick Capture URL");
    }
    auto base_text = host.current_url(base_label);
    if (!base_text) {
        return fail(fmt::format("Quick Capture URL base: {}", base_text.error().message));
    }
    const auto base = parse_url(*base_text);
    if (!base) {
        return fail(fmt::format("Quick Capture URL base: not a URL: {}", *base_text));
    }
    const std::string route = quick_capture_route(workspace);
    // With scheme `app`, authority `local` and workspace `w1`, this joins `app:`, `//local` and
    // `/popout/workspace/w1/quick-capture`. Without an authority the two slashes are left out as
    // well. Any path, query or fragment of the base is dropped.
    const std::string target =
        base->scheme + ":" + (base->authority ? "//" + *base->authority : "") + route;
    auto current_text = host.current_url(QUICK_CAPTURE_WINDOW);
    if (!current_text) {
        return fail(fmt::format("Quick Capture current URL: {}", current_text.error().message));
    }
    const auto current = parse_url(*current_text);
    // Only the path decides: a different query or fragment alone causes no navigation, so the page
    // keeps its state. A current URL that can't be parsed counts as being elsewhere and is
    // navigated away from.
    if (!current || current->path != route) {
        if (auto navigated = host.navigate(QUICK_CAPTURE_WINDOW, target); !navigated) {
            return fail(fmt::format("Quick Capture navigate: {}", navigated.error().message));
        }
    }
    // Reached even when no navigation was needed, so the mapping is set on each sync. Coming last,
    // it leaves the old mapping alone when the navigation fails.
    return register_satellite(registry, workspace);
}

/// Keep above, unminimise, show, focus; each failure ignored. `main` stays where it is.
void bring_quick_capture_forward(WindowHost& host) {
    (void)host.set_always_on_top(QUICK_CAPTURE_WINDOW, true);
    (void)host.unminimize(QUICK_CAPTURE_WINDOW);
    (void)host.show(QUICK_CAPTURE_WINDOW);
    (void)host.set_focus(QUICK_CAPTURE_WINDOW);
}

/// When the window is destroyed: its mapping and its watcher go.
void attach_quick_capture_cleanup(AppContext& app, WorkspaceWindowState& registry) {
    // The callback keeps references to `app` and `registry`, so both must still be alive when the
    // window is destroyed. Warm and show attach it only after building a window; the paths that
    // reuse one add no second callback.
    app.windows().on_destroyed(QUICK_CAPTURE_WINDOW, [&app, &registry] {
        // There is no caller left to answer, so a failure is only written out, and the watcher
        // below is released all the same.
        if (auto cleared = clear_window_registration(registry, QUICK_CAPTURE_WINDOW); !cleared) {
            std::fprintf(stderr,
                         "[vellaris] Failed to clear quick-capture registry on destroy: %s\n",
                         cleared.error().message.c_str());
        }
        // Looked up when the window goes rather than when the callback is attached; with no
        // watcher state registered there is nothing to release.
        if (auto* watchers = app.states.get<workspace::WorkspaceWatcherState>()) {
            workspace::release_window_watcher(*watchers, QUICK_CAPTURE_WINDOW);
        }
    });
}

// Gets the window ready ahead of use. A new one is hidden after it is built, while an existing one
// is only pointed at the workspace, its visibility left as it is.
Result<WindowActionResult> warm_quick_capture_window(CommandCall& call,
                                                     WorkspaceWindowState& registry,
                                                     VellarisTray& tray,
                                                     const std::string& workspace) {
    if (workspace.empty() || tray.hidden.load()) {
        return action("skipped");
    }
    std::lock_guard operation(window_operation_lock());
    // Asked again because `set_system_tray_hidden` changes the flag under this same lock, perhaps
    // while this call was waiting for it. The earlier test merely saves the wait when the answer
    // is already known.
    if (tray.hidden.load()) {
        return action("skipped");
    }
    WindowHost& host = call.app.windows();
    if (host.window_exists(QUICK_CAPTURE_WINDOW)) {
        if (auto synced = sync_quick_capture_window(host, registry, workspace); !synced) {
            return tl::make_unexpected(synced.error());
        }
        return action("warmed-existing");
    }
    if (auto built = build_app_window(
            host, QUICK_CAPTURE_WINDOW, quick_capture_route(workspace), quick_capture_options());
        !built) {
        return tl::make_unexpected(built.error());
    }
    if (auto registered = register_satellite(registry, workspace); !registered) {
        return tl::make_unexpected(registered.error());
    }
    attach_quick_capture_cleanup(call.app, registry);
    (void)host.hide(QUICK_CAPTURE_WINDOW);
    // The hide's result is ignored, so this answer says that the window was built and registered,
    // not that hiding it worked.
    return action("warmed-created");
}

// The hidden tray is tested before the workspace, so an empty id while the tray is hidden gives
// `disabled` and not an error.
Result<WindowActionResult> show_quick_capture_window(CommandCall& call,
                                                     WorkspaceWindowState& registry,
                                                     VellarisTray& tray,
                                                     const std::string& workspace) {
    if (tray.hidden.load()) {
        return action("disabled");
    }
    if (workspace.empty()) {
        return fail("Quick Capture requires an active workspace.");
    }
    std::lock_guard operation(window_operation_lock());
    // Without this second look, a tray hidden while this call waited for the lock would still be
    // followed by the window appearing.
    if (tray.hidden.load()) {
        return action("disabled");
    }
    WindowHost& host = call.app.windows();
    if (host.window_exists(QUICK_CAPTURE_WINDOW)) {
        if (auto synced = sync_quick_capture_window(host, registry, workspace); !synced) {
            return tl::make_unexpected(synced.error());
        }
        // Raised only after the sync succeeded, so a failed navigation does not bring forward a
        // page that belongs to another workspace.
        bring_quick_capture_forward(host);
        return action("focused-existing");
    }
    if (auto built = build_app_window(
            host, QUICK_CAPTURE_WINDOW, quick_capture_route(workspace), quick_capture_options());
        !built) {
        return tl::make_unexpected(built.error());
    }
    if (auto registered = register_satellite(registry, workspace); !registered) {
        return tl::make_unexpected(registered.error());
    }
    bring_quick_capture_forward(host);
    attach_quick_capture_cleanup(call.app, registry);
    return action("created");
}

/// Hides the quick-capture window, or the caller when it is that window.
Result<void> hide_quick_capture_window(WindowHost& host, const std::string& caller) {
    std::string target;
    // Having nothing to hide counts as success, so dismissing twice is harmless. Toggle passes the
    // window's own label as the caller, which makes the hide go ahead even if the window is no
    // longer found here.
    if (host.window_exists(QUICK_CAPTURE_WINDOW)) {
        target = QUICK_CAPTURE_WINDOW;
    } else if (caller == QUICK_CAPTURE_WINDOW) {
        target = caller;
    } else {
        return {};
    }
    if (auto hidden = host.hide(target); !hidden) {
        return fail(fmt::format("Failed to hide Quick Capture: {}", hidden.error().message));
    }
    return {};
}

// Takes no lock itself, since the show path takes window_operation_lock. The hiding branch does
// not look at the tray flag, so a visible window can be toggled away even while the tray is
// hidden.
Result<WindowActionResult> toggle_quick_capture_window(CommandCall& call,
                                                       WorkspaceWindowState& registry,
                                                       VellarisTray& tray,
                                                       const std::string& workspace) {
    WindowHost& host = call.app.windows();
    // A failed visibility query counts as not visible, so the toggle then shows the window. A
    // warmed window exists but is hidden, so its first toggle normally ends in `focused-existing`.
    if (host.window_exists(QUICK_CAPTURE_WINDOW) &&
        host.is_visible(QUICK_CAPTURE_WINDOW).value_or(false)) {
        if (auto hidden = hide_quick_capture_window(host, QUICK_CAPTURE_WINDOW); !hidden) {
            return tl::make_unexpected(hidden.error());
        }
        return action("hidden-existing");
    }
    return show_quick_capture_window(call, registry, tray, workspace);
}

}  // namespace

// The handlers hold `registry` and `tray` by reference, so both must outlive the table's use of
// them.
void register_quick_capture_window_commands(CommandTable& table,
                                            WorkspaceWindowState& registry,
                                            VellarisTray& tray) {
    table.add_async<WorkspaceArgs>(
        "warm_quick_capture_window",
        [&registry, &tray](CommandCall& call, const WorkspaceArgs& args) {
            return warm_quick_capture_window(call, registry, tray, args.workspace_uuid);
        });
    table.add_async<WorkspaceArgs>(
        "open_quick_capture_window",
        [&registry, &tray](CommandCall& call, const WorkspaceArgs& args) {
            return show_quick_capture_window(call, registry, tray, args.workspace_uuid);
        });
    table.add_async<WorkspaceArgs>(
        "toggle_quick_capture_window",
        [&registry, &tray](CommandCall& call, const WorkspaceArgs& args) {
            return toggle_quick_capture_window(call, registry, tray, args.workspace_uuid);
        });
    table.add_async<DismissArgs>(
        "dismiss_quick_capture_window", [](CommandCall& call, const DismissArgs&) {
            return hide_quick_capture_window(call.app.windows(), call.window_label);
        });
    table.add_async<NotificationArgs>("show_quick_capture_notification",
                                      [](CommandCall& call, const NotificationArgs& args) {
                                          return call.app.windows().notify(args.title, args.body);
                                      });
    // Answers true without asking the host anything; a notification that fails is reported by the
    // command above instead.
    table.add_async<NoArgs>("ensure_quick_capture_notification_permission",
                            [](CommandCall&, const NoArgs&) -> Result<bool> { return true; });
}

}  // namespace vellaris::windows
