/*
 * Turns raw file notifications into the entries the batch thread later collapses and sends, with
 * paths made relative to the workspace. Lost events become a fixed list of places to read again, a
 * rename becomes one entry for its pair of paths, and creations, removals and modifications are
 * judged path by path. Modifications also go through the registry of internal writes, so that the
 * program's own are left out. The ignore rules work on the relative path, so folders above the
 * workspace do not count for paths inside it.
 */
#include "workspace/watcher/classification.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/text.hpp"
#include "workspace/category.hpp"

namespace vellaris::workspace {
namespace {

// Keeps empty components: "/a//b" gives "", "a", "", "b", and an empty text gives one empty
// component, so the result is never empty and front() may be called on it. The views point into
// `path`, which must outlive them.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

bool is_always_ignored(std::string_view name) {
    return name == ".git" || name == ".github" || name == ".vscode" || name == "node_modules";
}

bool is_layout_dot_folder(std::string_view name) {
    return name == ".vellaris" || name == ".templates" || name == ".attachments" ||
           name == ".files";
}

// What to read again after lost events: each category's folder, and the
// folder configurations.
struct ReconcileTarget {
    std::string_view path;
    std::string_view category;
};
// Each target becomes one "reconcile" entry. When changes are collapsed, such an entry is not
// replaced by later ones for the same path, and the RECONCILE_ALL_NOTES one makes changed_paths
// answer no list at all.
constexpr std::array<ReconcileTarget, 9> RECONCILE_TARGETS = {{
    {RECONCILE_ALL_NOTES, "notes"},
    {"Daily", "daily"},
    {"Daily/Weekly", "weekly"},
    {"Daily/Monthly", "monthly"},
    {".templates", "templates"},
    {".attachments", "attachments"},
    {".files", "files"},
    {".vellaris/inbox", "inbox"},
    {"config.json", "notes"},
}};

// Leaves the old path and the unsettled write unset; classify_file_change fills them in afterwards
// where they apply.
PendingWorkspaceChange entry(std::string kind,
                             std::string path,
                             std::string category,
                             std::chrono::steady_clock::time_point now) {
    return PendingWorkspaceChange{
        std::move(kind), std::move(path), std::move(category), std::nullopt, now, std::nullopt};
}

}  // namespace

// Compares whole components, not characters: with the workspace "/ws", "/ws//a/b.md" gives
// "a/b.md" while "/ws2/a" is outside and comes back unchanged. The workspace folder itself gives
// an empty text. Doubled and trailing slashes are dropped, but "." and ".." are not resolved.
std::string relative_watch_path(std::string_view path, std::string_view workspace_path) {
    const auto named = [](std::string_view text) {
        auto parts = components_of(text);
        std::erase_if(parts, [](std::string_view part) { return part.empty(); });
        return parts;
    };
    const bool path_absolute = path.starts_with('/');
    const bool root_absolute = workspace_path.starts_with('/');
    const auto path_parts = named(path);
    const auto root_parts = named(workspace_path);
    if (path_absolute != root_absolute || root_parts.size() > path_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), path_parts.begin())) {
        return std::string(path);
    }
    std::string relative;
    for (std::size_t at = root_parts.size(); at < path_parts.size(); ++at) {
        if (!relative.empty()) {
            relative += '/';
        }
        relative.append(path_parts[at]);
    }
    return relative;
}

bool is_ignored_watch_path(std::string_view path,
                           std::string_view workspace_path,
                           bool ignore_dot_folders) {
    const std::string relative = relative_watch_path(path, workspace_path);
    const auto parts = components_of(relative);
    // At the top of the workspace only the inbox branch of .vellaris is let through:
    // ".vellaris/inbox/a.md" passes, ".vellaris/config.json" and ".vellaris" itself do not.
    if (parts.front() == ".vellaris" && (parts.size() < 2 || parts[1] != "inbox")) {
        return true;
    }
    for (const auto part : parts) {
        // The workspace folder itself yields one empty component, on which front() below would be
        // undefined.
        if (part.empty() || !is_valid_utf8(part)) {
            continue;
        }
        if (is_always_ignored(part)) {
            return true;
        }
        // The last component is tested too, so with the setting on, a file such as
        // "notes/.draft.md" is ignored like a dot folder.
        if (ignore_dot_folders && part.front() == '.' && !is_layout_dot_folder(part)) {
            return true;
        }
    }
    return false;
}

bool is_unwatched_folder(const std::filesystem::path& folder, const WatchRoot& root) {
    // The ignore rule refuses .vellaris itself, yet its inbox must be reached, so this folder is
    // excepted here and its other children are still refused one level down.
    if (relative_watch_path(folder.native(), root.workspace_path) == ".vellaris") {
        return false;
    }
    return is_ignored_watch_path(folder.native(), root.workspace_path, root.ignore_dot_folders);
}

std::vector<std::string> unwatched_folders(const platform::FileChange& change,
                                           const WatchRoot& root) {
    std::vector<std::string> folders;
    for (const auto& path : change.paths) {
        if (is_ignored_watch_path(path.native(), root.workspace_path, root.ignore_dot_folders)) {
            continue;
        }
        std::string relative = relative_watch_path(path.native(), root.workspace_path);
        // An empty text is the workspace folder itself, which is not listed.
        if (!relative.empty() && is_valid_utf8(relative)) {
            folders.push_back(std::move(relative));
        }
    }
    return folders;
}

std::vector<PendingWorkspaceChange>
classify_file_change(const platform::FileChange& change,
                     const WatchRoot& root,
                     InternalWrites& writes,
                     std::chrono::steady_clock::time_point now) {
    std::vector<PendingWorkspaceChange> entries;
    const std::string& workspace = root.workspace_path;
    const auto ignored = [&](const std::string& path) {
        return is_ignored_watch_path(path, workspace, root.ignore_dot_folders);
    };
    // Empty when the path is the workspace folder itself or not text.
    const auto relative_of = [&](const std::string& path) {
        std::string relative = relative_watch_path(path, workspace);
        return is_valid_utf8(relative) ? relative : std::string();
    };

    if (change.kind == "overflow") {
        for (const auto& target : RECONCILE_TARGETS) {
            entries.push_back(
                entry("reconcile", std::string(target.path), std::string(target.category), now));
        }
        return entries;
    }
    if (change.kind == "rename") {
        // Without both the old and the new path there is no pair to report.
        if (change.paths.size() < 2) {
            return entries;
        }
        const std::string& old_full = change.paths[0].native();
        const std::string& new_full = change.paths[1].native();
        std::string old_relative = relative_of(old_full);
        std::string new_relative = relative_of(new_full);
        if (old_relative.empty() || new_relative.empty()) {
            return entries;
        }
        const bool old_ignored = ignored(old_full);
        const bool new_ignored = ignored(new_full);
        if (old_ignored && new_ignored) {
            return entries;
        }
        // A move across the ignore border looks to the window like a file appearing or vanishing:
        // ".git/a.md" to "a.md" is sent as a "create" of "a.md", and the opposite move as a
        // "remove" of it.
        if (old_ignored) {
            entries.push_back(entry(
                "create", std::move(new_relative), detect_note_category(new_full, workspace), now));
        } else if (new_ignored) {
            entries.push_back(entry(
                "remove", std::move(old_relative), detect_note_category(old_full, workspace), now));
        } else {
            // The category of a rename is the old location's.
            auto renamed = entry(
                "rename", std::move(new_relative), detect_note_category(old_full, workspace), now);
            // The entry is filed under its new path; changed_paths adds this old one so that the
            // heading refresh receives both.
            renamed.old_path = std::move(old_relative);
            entries.push_back(std::move(renamed));
        }
        return entries;
    }
    if (change.kind != "create" && change.kind != "remove" && change.kind != "modify") {
        return entries;
    }
    for (const auto& path : change.paths) {
        const std::string& full = path.native();
        // Creations and removals keep this value, since only modifications ask the registry who
        // wrote the file.
        WriteOwner owner = WriteOwner::Outside;
        if (ignored(full)) {
            continue;
        }
        if (change.kind == "modify") {
            // Changes inside a folder arrive as their own notifications.
            if (change.is_directory) {
                continue;
            }
            // The stamp is read before the registry's lock is taken.
            const auto stamp = read_internal_write_stamp(normalize_internal_write_path(full));
            owner = writes.owner_of(full, stamp, now);
            if (owner == WriteOwner::Own) {
                continue;
            }
        }
        std::string relative = relative_of(full);
        if (relative.empty()) {
            continue;
        }
        entries.push_back(
            entry(change.kind, std::move(relative), detect_note_category(full, workspace), now));
        // The program's write has not ended, so its owner cannot be told yet. The full path is
        // kept for settle_unsettled_writes, which reads the file's stamp again once the path has
        // been quiet.
        if (owner == WriteOwner::UnderWay) {
            entries.back().unsettled_write = full;
        }
    }
    return entries;
}

}  // namespace vellaris::workspace
