#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/decode.hpp"
#include "lib/result.hpp"

namespace vellaris::windows {

/// One saved workspace window of `workspace-windows.json`.
struct WorkspaceWindowSessionEntry {
    std::string label;
    std::string workspace_uuid;
    std::string route;
};

inline constexpr std::string_view SESSION_FILE_NAME = "workspace-windows.json";

/// True when `route` is "/workspace/{uuid}" or lies below it; byte for byte.
bool route_matches_workspace(std::string_view route, std::string_view workspace_uuid);

/// The session file's path in the application data folder, creating the folder.
Result<std::filesystem::path> workspace_windows_file_path(const AppContext& app);

/// Parses the session file's text: an array of entries, each an object or a
/// three-element array. Blank text is a parse failure, not an empty session.
Result<std::vector<WorkspaceWindowSessionEntry>>
parse_workspace_window_session(std::string_view text);

/// Reads the saved session; a file that cannot be read is an empty session.
Result<std::vector<WorkspaceWindowSessionEntry>>
read_workspace_window_session(const AppContext& app);

/// The entries to reopen, in file order: `ws-` labels of known workspaces whose
/// route belongs to their workspace, the primary workspace and repeats left out.
std::vector<WorkspaceWindowSessionEntry>
select_entries_to_reopen(const std::vector<WorkspaceWindowSessionEntry>& entries,
                         const std::vector<std::string>& workspace_uuids,
                         const std::optional<std::string>& primary_workspace);

}  // namespace vellaris::windows

namespace vellaris {

template <>
struct Record<windows::WorkspaceWindowSessionEntry> {
    using Entry = windows::WorkspaceWindowSessionEntry;
    static constexpr std::string_view NAME = "WorkspaceWindowSessionEntry";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(field("label", &Entry::label),
                                                   field("workspace_uuid", &Entry::workspace_uuid),
                                                   field("route", &Entry::route));
};

}  // namespace vellaris
