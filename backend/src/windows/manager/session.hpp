#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/result.hpp"
#include "windows/manager/window_session.hpp"

namespace vellaris::windows {

/// Reads the saved session from the application data folder; a file that
/// cannot be read is an empty session.
Result<std::vector<WorkspaceWindowSessionEntry>>
read_workspace_window_session(const AppContext& app);

/// The entries to reopen, in file order: `ws-` labels of known workspaces whose
/// route belongs to their workspace, the primary workspace and repeats left out.
std::vector<WorkspaceWindowSessionEntry>
select_entries_to_reopen(const std::vector<WorkspaceWindowSessionEntry>& entries,
                         const std::vector<std::string>& workspace_uuids,
                         const std::optional<std::string>& primary_workspace);

}  // namespace vellaris::windows
