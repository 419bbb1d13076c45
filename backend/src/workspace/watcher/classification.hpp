#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_watcher.hpp"
#include "workspace/internal_writes.hpp"
#include "workspace/watcher_state.hpp"

namespace vellaris::workspace {

/// The workspace a watcher reports on, as its start request named it.
struct WatchRoot {
    std::string workspace_path;  ///< as received, never canonicalised
    bool ignore_dot_folders = false;
};

/// Whether a change of `path` is outside the watcher's interest: the app
/// folder `.vellaris` except its inbox, `.git`, `.github`, `.vscode` and
/// `node_modules` anywhere, and with `ignore_dot_folders` every dot name but
/// `.vellaris`, `.templates`, `.attachments` and `.files`.
bool is_ignored_watch_path(std::string_view path,
                           std::string_view workspace_path,
                           bool ignore_dot_folders);

/// Whether the watcher adds no watch for `folder` (nor below it): an ignored
/// folder, except `.vellaris` itself, which holds the inbox.
bool is_unwatched_folder(const std::filesystem::path& folder, const WatchRoot& root);

/// `path` relative to the workspace folder, cut component by component; the
/// whole path when it does not lie inside.
std::string relative_watch_path(std::string_view path, std::string_view workspace_path);

/// The queue entries for one notification: ignored paths, the workspace
/// folder itself and paths that are not UTF-8 are left out; a modification of
/// a folder is nothing; a modification the program's own write explains is
/// dropped (`writes`), and one seen while that write is under way is marked
/// to be judged again once it is done; an overflow asks for every category, and the folder
/// configurations, to be read again.
std::vector<PendingWorkspaceChange> classify_file_change(const platform::FileChange& change,
                                                         const WatchRoot& root,
                                                         InternalWrites& writes,
                                                         std::chrono::steady_clock::time_point now);

/// The workspace-relative folders of an "unwatched" notification; folders
/// outside the watcher's interest, or not text, are left out.
std::vector<std::string> unwatched_folders(const platform::FileChange& change,
                                           const WatchRoot& root);

/// The "reconcile" path standing for a whole category after lost events.
inline constexpr std::string_view RECONCILE_ALL_NOTES = ".";

}  // namespace vellaris::workspace
