#include "windows/manager/window_session.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "lib/atomic_file.hpp"
#include "lib/json.hpp"
#include "lib/os_error.hpp"
#include "lib/shell/url_text.hpp"

namespace vellaris::windows {

using shell::parse_url;
using shell::with_path;
namespace fs = std::filesystem;

bool route_matches_workspace(std::string_view route, std::string_view workspace_uuid) {
    const std::string base = fmt::format("/workspace/{}", workspace_uuid);
    return route == base || route.starts_with(base + "/");
}

Result<fs::path> workspace_windows_file_path(const fs::path& data_dir) {
    if (data_dir.empty()) {
        return fail("Failed to resolve app data directory: unknown path");
    }
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error) {
        return fail(fmt::format("Failed to create app data directory: {}", os_error_text(error)));
    }
    return data_dir / SESSION_FILE_NAME;
}

Result<std::vector<WorkspaceWindowSessionEntry>>
read_workspace_window_session(const fs::path& data_dir) {
    auto path = workspace_windows_file_path(data_dir);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream content;
    if (!file || !(content << file.rdbuf())) {
        return std::vector<WorkspaceWindowSessionEntry>();
    }
    if (file.bad()) {
        return std::vector<WorkspaceWindowSessionEntry>();
    }
    return parse_workspace_window_session(content.str());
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
session_entries(const WorkspaceLookup& workspace_of, const std::vector<OpenWindow>& windows) {
    std::vector<WorkspaceWindowSessionEntry> entries;
    for (const OpenWindow& window : windows) {
        if (window.label != "main" && !window.label.starts_with("ws-")) {
            continue;
        }
        const auto workspace_found = workspace_of(window.label);
        if (!workspace_found) {
            continue;
        }
        const std::string& workspace = *workspace_found;
        if (!window.url) {
            return fail(fmt::format("Failed to read route for {}: the window has no address",
                                    window.label));
        }
        const auto url = parse_url(*window.url);
        if (!url) {
            return fail(fmt::format(
                "Failed to read route for {}: not a URL: {}", window.label, *window.url));
        }
        if (!route_matches_workspace(url->path, workspace)) {
            continue;
        }
        entries.push_back({window.label, workspace, url->path});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.label < b.label;
    });
    return entries;
}

std::string session_text(const std::vector<WorkspaceWindowSessionEntry>& entries) {
    ordered_json array = ordered_json::array();
    for (const auto& entry : entries) {
        array.push_back({{"label", entry.label},
                         {"workspace_uuid", entry.workspace_uuid},
                         {"route", entry.route}});
    }
    return dump_json(array);
}

Result<void> save_workspace_window_session(const WorkspaceLookup& workspace_of,
                                           const std::vector<OpenWindow>& windows,
                                           const fs::path& data_dir) {
    auto entries = session_entries(workspace_of, windows);
    if (!entries) {
        return tl::make_unexpected(entries.error());
    }
    auto path = workspace_windows_file_path(data_dir);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    auto written = replace_file_atomically(*path, session_text(*entries));
    if (!written) {
        return fail(
            fmt::format("Failed to save workspace window session: {}", written.error().message));
    }
    return {};
}

std::optional<std::string>
saved_main_window_route(const std::vector<WorkspaceWindowSessionEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.label == "main" && route_matches_workspace(entry.route, entry.workspace_uuid)) {
            return entry.route;
        }
    }
    return std::nullopt;
}

Result<std::string> url_with_route(std::string_view url, std::string_view route) {
    const auto parts = parse_url(url);
    if (!parts) {
        return fail(fmt::format("the window's address is not a URL: {}", url));
    }
    return with_path(*parts, route);
}

}  // namespace vellaris::windows
