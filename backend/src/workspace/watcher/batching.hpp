#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "workspace/internal_writes.hpp"
#include "workspace/watcher_state.hpp"

namespace vellaris::workspace {

inline constexpr std::string_view WORKSPACE_CHANGED_EVENT = "vellaris://workspace-changed";

/// A path's changes are sent once it has been quiet this long.
inline constexpr std::chrono::milliseconds QUIET_PERIOD{300};

/// The notes whose headings a batch may have changed: workspace-relative
/// paths, or no list for the whole workspace.
using ChangedPaths = std::optional<std::vector<std::string>>;

/// Hands a batch's changed paths to the heading index; returns at once.
using ChangeRefresh = std::function<void(
    AppContext& app, const std::string& workspace_path, const ChangedPaths& paths)>;

/// One entry per path, visiting `ready` in queue order: a later entry
/// replaces the standing one, except that a standing "reconcile" stays and a
/// later "modify" replaces only a "modify". Paths keep their first position.
std::vector<PendingWorkspaceChange>
collapse_workspace_changes(const std::vector<PendingWorkspaceChange>& ready);

/// Judges again the modifications of `ready` seen while the program was
/// writing their file, by the file as it is now: the program's own are
/// dropped and another program's kept. Those whose write is still under way
/// are taken out and answered, queued anew at `now`.
std::vector<PendingWorkspaceChange>
settle_unsettled_writes(std::vector<PendingWorkspaceChange>& ready,
                        InternalWrites& writes,
                        std::chrono::steady_clock::time_point now);

/// Each event's path, then its old path when it has one; no list when the
/// batch asks for every note to be read again.
ChangedPaths changed_paths(const std::vector<PendingWorkspaceChange>& batch);

/// The `WorkspaceChangeBatch` payload: {"events":[{kind, path, category, old_path?}]}.
ordered_json workspace_change_batch_json(const std::vector<PendingWorkspaceChange>& batch);

/// The batch that tells the window which folders are not watched but walked
/// every rescan interval: {"events":[],"unwatched":[folder…]}; an empty list
/// says every folder is watched again.
ordered_json unwatched_folders_json(const std::vector<std::string>& folders);

/// What the batch thread of one watcher works with.
struct BatchLoop {
    AppContext& app;
    std::string label;
    std::string workspace_path;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<PendingChanges> pending;
    std::shared_ptr<std::mutex> wake_mutex;
    std::shared_ptr<std::condition_variable> wake;
    ChangeRefresh refresh;
    /// The folders the watch could not take; a new list is sent at once, on
    /// its own, as a batch without events.
    std::shared_ptr<Locked<UnwatchedFolders>> unwatched;
};

/// The batch thread's body: waits until a changed path has been quiet for
/// the quiet period, sends every quiet path's collapsed change as one event
/// to the watcher's window, schedules the heading refresh, and ends when
/// `stop` is seen (or the queue's lock is poisoned). A new list of unwatched
/// folders is sent as soon as it comes.
void run_watcher_batch_loop(const BatchLoop& loop);

}  // namespace vellaris::workspace
