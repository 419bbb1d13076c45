/*
 * Chooses which saved windows to open again after a start. The reader passes the application's
 * data folder to the path-based overload, and the selection filters the entries it is given
 * without changing them.
 */
#include "windows/manager/session.hpp"

#include <algorithm>
#include <set>

namespace vellaris::windows {

Result<std::vector<WorkspaceWindowSessionEntry>>
read_workspace_window_session(const AppContext& app) {
    return read_workspace_window_session(app.data_dir);
}

std::vector<WorkspaceWindowSessionEntry>
select_entries_to_reopen(const std::vector<WorkspaceWindowSessionEntry>& entries,
                         const std::vector<std::string>& workspace_uuids,
                         const std::optional<std::string>& primary_workspace) {
    std::vector<WorkspaceWindowSessionEntry> selected;
    std::set<std::string> taken;
    for (const auto& entry : entries) {
        if (!entry.label.starts_with("ws-")) {
            continue;
        }
        if (std::find(workspace_uuids.begin(), workspace_uuids.end(), entry.workspace_uuid) ==
            workspace_uuids.end()) {
            continue;
        }
        if (!route_matches_workspace(entry.route, entry.workspace_uuid)) {
            continue;
        }
        // This test comes last because insert also records the workspace: an entry refused earlier
        // must not use up its place. With two valid entries for A, the first is selected and the
        // second fails to insert. An absent primary workspace equals no entry.
        if (entry.workspace_uuid == primary_workspace ||
            !taken.insert(entry.workspace_uuid).second) {
            continue;
        }
        selected.push_back(entry);
    }
    return selected;
}

}  // namespace vellaris::windows
