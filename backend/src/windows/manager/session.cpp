#include "windows/manager/session.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "lib/os_error.hpp"

namespace vellaris::windows {

bool route_matches_workspace(std::string_view route, std::string_view workspace_uuid) {
    const std::string base = fmt::format("/workspace/{}", workspace_uuid);
    return route == base || route.starts_with(base + "/");
}

Result<std::filesystem::path> workspace_windows_file_path(const AppContext& app) {
    if (app.data_dir.empty()) {
        return fail("Failed to resolve app data directory: no data folder is known");
    }
    std::error_code error;
    std::filesystem::create_directories(app.data_dir, error);
    if (error) {
        return fail(fmt::format("Failed to create app data directory: {}", os_error_text(error)));
    }
    return app.data_dir / SESSION_FILE_NAME;
}

Result<std::vector<WorkspaceWindowSessionEntry>>
parse_workspace_window_session(std::string_view text) {
    auto document = parse_json(text);
    if (!document) {
        return fail(
            fmt::format("Failed to parse workspace window session: {}", document.error().message));
    }
    auto entries = decode<std::vector<WorkspaceWindowSessionEntry>>(document->root, *document);
    if (!entries) {
        return fail(
            fmt::format("Failed to parse workspace window session: {}", entries.error().message));
    }
    return entries;
}

Result<std::vector<WorkspaceWindowSessionEntry>>
read_workspace_window_session(const AppContext& app) {
    const auto path = workspace_windows_file_path(app);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return std::vector<WorkspaceWindowSessionEntry>{};
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::vector<WorkspaceWindowSessionEntry>{};
    }
    return parse_workspace_window_session(text);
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
        if (entry.workspace_uuid == primary_workspace ||
            !taken.insert(entry.workspace_uuid).second) {
            continue;
        }
        selected.push_back(entry);
    }
    return selected;
}

}  // namespace vellaris::windows
