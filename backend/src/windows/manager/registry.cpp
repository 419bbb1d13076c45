/*
 * Keeps two maps in step, workspace to window and window to workspace, so that lookups work from
 * either side. Registering or clearing a primary window takes both locks through lock_both and
 * edits the maps together. A satellite writes just the window-to-workspace map, so the two are not
 * mirror images, and dropping a label's old workspace entry needs a check that the entry names
 * that label. The cleanup hooked to a window's destruction goes through the same clearing routine,
 * then releases the window's watcher.
 */
#include "windows/manager/registry.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "workspace/watcher_state.hpp"

namespace vellaris::windows {
namespace {

using Map = std::unordered_map<std::string, std::string>;

// Carries both guards out of lock_both, so the locks stay held until the caller has finished
// editing both maps.
struct BothMaps {
    Locked<Map>::Guard windows;
    Locked<Map>::Guard workspaces;
};

// Both maps, locked in the registry's order: workspace to window first.
Result<BothMaps> lock_both(WorkspaceWindowState& state) {
    auto windows = state.window_by_workspace.lock_named();
    if (!windows) {
        return tl::make_unexpected(windows.error());
    }
    auto workspaces = state.workspace_by_window.lock_named();
    if (!workspaces) {
        return tl::make_unexpected(workspaces.error());
    }
    return BothMaps{std::move(*windows), std::move(*workspaces)};
}

}  // namespace

Result<std::optional<std::string>> register_workspace_window(WorkspaceWindowState& state,
                                                             const std::string& label,
                                                             const std::string& workspace) {
    auto locked = lock_both(state);
    if (!locked) {
        return tl::make_unexpected(locked.error());
    }
    auto& [windows, workspaces] = *locked;
    std::optional<std::string> previous;
    if (const auto it = workspaces->find(label); it != workspaces->end()) {
        previous = std::move(it->second);
        workspaces->erase(it);
    }
    if (previous) {
        // The label may have been a satellite of its previous workspace. If A belongs to ws-1 and
        // the label was merely mapped to A, the entry for A names ws-1 and must stay.
        if (const auto it = windows->find(*previous); it != windows->end() && it->second == label) {
            windows->erase(it);
        }
    }
    if (const auto it = windows->find(workspace); it != windows->end()) {
        // A displaced window loses its reverse entry as well, or workspace_for_window would still
        // answer this workspace for it. Satellites of the workspace keep theirs.
        if (it->second != label) {
            workspaces->erase(it->second);
        }
        windows->erase(it);
    }
    (*workspaces)[label] = workspace;
    (*windows)[workspace] = label;
    return previous;
}

Result<void> register_satellite_window(WorkspaceWindowState& state,
                                       const std::string& label,
                                       const std::string& workspace) {
    auto workspaces = state.workspace_by_window.lock_named();
    if (!workspaces) {
        return tl::make_unexpected(workspaces.error());
    }
    (**workspaces)[label] = workspace;
    return {};
}

Result<std::optional<std::string>> clear_window_registration(WorkspaceWindowState& state,
                                                             const std::string& label) {
    auto locked = lock_both(state);
    if (!locked) {
        return tl::make_unexpected(locked.error());
    }
    auto& [windows, workspaces] = *locked;
    std::optional<std::string> removed;
    if (const auto it = workspaces->find(label); it != workspaces->end()) {
        removed = std::move(it->second);
        workspaces->erase(it);
    }
    if (removed) {
        // Clearing a satellite leaves the primary window registered: its workspace's entry holds
        // another label, so the comparison fails.
        if (const auto it = windows->find(*removed); it != windows->end() && it->second == label) {
            windows->erase(it);
        }
    }
    return removed;
}

std::optional<std::string> window_for_workspace(WorkspaceWindowState& state,
                                                const std::string& workspace) {
    auto windows = state.window_by_workspace.lock();
    if (!windows) {
        return std::nullopt;
    }
    const auto it = (*windows)->find(workspace);
    // The answer is a copy, so it stays valid once the guard is gone and another thread changes
    // the map.
    return it == (*windows)->end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> workspace_for_window(WorkspaceWindowState& state,
                                                const std::string& label) {
    auto workspaces = state.workspace_by_window.lock();
    if (!workspaces) {
        return std::nullopt;
    }
    const auto it = (*workspaces)->find(label);
    return it == (*workspaces)->end() ? std::nullopt : std::optional(it->second);
}

void run_window_cleanup(AppContext& app, const std::string& label, WindowKind kind) {
    if (auto* state = app.states.get<WorkspaceWindowState>()) {
        // A registry failure is logged and not returned, so the watcher below is still released.
        if (auto cleared = clear_window_registration(*state, label); !cleared) {
            std::fprintf(stderr,
                         "[vellaris] Failed to clear %s-window registry on destroy: %s\n",
                         kind == WindowKind::Note ? "note" : "workspace",
                         cleared.error().message.c_str());
        }
    }
    if (auto* watchers = app.states.get<workspace::WorkspaceWatcherState>()) {
        workspace::release_window_watcher(*watchers, label);
    }
}

void attach_window_cleanup(AppContext& app, const std::string& label, WindowKind kind) {
    // The callback copies the label and kind, but refers to the application context, which must
    // outlive the window.
    app.windows().on_destroyed(label,
                               [&app, label, kind] { run_window_cleanup(app, label, kind); });
}

}  // namespace vellaris::windows
