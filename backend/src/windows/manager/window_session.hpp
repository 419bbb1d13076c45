#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/result.hpp"

namespace vellaris::windows {

/// One saved workspace window.
struct WorkspaceWindowSessionEntry {
    std::string label;
    std::string workspace_uuid;
    std::string route;
    static constexpr std::string_view NAME = "WorkspaceWindowSessionEntry";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("label", &WorkspaceWindowSessionEntry::label),
                        field("workspace_uuid", &WorkspaceWindowSessionEntry::workspace_uuid),
                        field("route", &WorkspaceWindowSessionEntry::route));
};

/// A window open when the application is asked to exit; `url` is empty when
/// the window's URL cannot be read.
struct OpenWindow {
    std::string label;
    std::optional<std::string> url;
};

inline constexpr std::string_view SESSION_FILE_NAME = "workspace-windows.json";

/// True when the route is "/workspace/{uuid}" or lies below it; bytes only.
bool route_matches_workspace(std::string_view route, std::string_view workspace_uuid);

/// The session file's path; creates the data folder first.
Result<std::filesystem::path> workspace_windows_file_path(const std::filesystem::path& data_dir);

/// The saved windows; an unreadable file answers none, bad content an error.
Result<std::vector<WorkspaceWindowSessionEntry>>
read_workspace_window_session(const std::filesystem::path& data_dir);

/// The workspace a window label shows, or nothing when the label has no
/// entry or the registry cannot be read.
using WorkspaceLookup = std::function<std::optional<std::string>(const std::string& label)>;

/// The entries to save from the windows open now, sorted by label.
Result<std::vector<WorkspaceWindowSessionEntry>>
session_entries(const WorkspaceLookup& workspace_of, const std::vector<OpenWindow>& windows);

/// The compact JSON text of the session file.
std::string session_text(const std::vector<WorkspaceWindowSessionEntry>& entries);

/// Saves the session of `windows` to the data folder, replacing the file as a
/// whole through a temporary file so a failed write leaves the old one.
Result<void> save_workspace_window_session(const WorkspaceLookup& workspace_of,
                                           const std::vector<OpenWindow>& windows,
                                           const std::filesystem::path& data_dir);

/// The saved route of the main window: the first "main" entry whose route
/// belongs to its workspace.
std::optional<std::string>
saved_main_window_route(const std::vector<WorkspaceWindowSessionEntry>& entries);

/// `url` with its path replaced by `route` and its query dropped.
Result<std::string> url_with_route(std::string_view url, std::string_view route);

/// Parses the session file's text: an array of entries, each an object or a
/// three-element array. Blank text is a parse failure, not an empty session.
Result<std::vector<WorkspaceWindowSessionEntry>>
parse_workspace_window_session(std::string_view text);

}  // namespace vellaris::windows
