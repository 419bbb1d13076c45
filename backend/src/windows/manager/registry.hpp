#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/app_context.hpp"
#include "lib/locked.hpp"
#include "lib/result.hpp"

namespace vellaris::windows {

/// Which window shows which workspace. A workspace has at most one primary
/// window; note and quick-capture windows are satellites, mapped to their
/// workspace without becoming its window. Lock order: `window_by_workspace`
/// first, then `workspace_by_window`.
struct WorkspaceWindowState {
    Locked<std::unordered_map<std::string, std::string>> window_by_workspace{
        "workspace window registry"};
    Locked<std::unordered_map<std::string, std::string>> workspace_by_window{
        "workspace window registry"};
    std::atomic<bool> session_restored{false};
};

/// Makes `label` the primary window of `workspace`; answers the workspace the
/// label showed before. A window that held `workspace` loses its registration.
Result<std::optional<std::string>> register_workspace_window(WorkspaceWindowState& state,
                                                             const std::string& label,
                                                             const std::string& workspace);

/// Maps `label` to `workspace` without making it the workspace's window.
Result<void> register_satellite_window(WorkspaceWindowState& state,
                                       const std::string& label,
                                       const std::string& workspace);

/// Forgets `label`; answers the workspace it showed.
Result<std::optional<std::string>> clear_window_registration(WorkspaceWindowState& state,
                                                             const std::string& label);

/// The primary window of `workspace`; a poisoned lock reads as none.
std::optional<std::string> window_for_workspace(WorkspaceWindowState& state,
                                                const std::string& workspace);

/// The workspace `label` shows, primary or satellite; a poisoned lock reads as none.
std::optional<std::string> workspace_for_window(WorkspaceWindowState& state,
                                                const std::string& label);

enum class WindowKind { Workspace, Note };

/// What a window's destruction clears: its registrations, its watcher and
/// its watch request. Runs on the UI thread in the desktop host.
void run_window_cleanup(AppContext& app,
                        const std::string& label,
                        WindowKind kind = WindowKind::Workspace);

/// Clears the window's registrations and watcher when it is destroyed.
void attach_window_cleanup(AppContext& app,
                           const std::string& label,
                           WindowKind kind = WindowKind::Workspace);

}  // namespace vellaris::windows
