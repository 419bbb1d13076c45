#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/locked.hpp"
#include "platform/file_watcher.hpp"
#include "platform/joinable_thread.hpp"

namespace vellaris::workspace {

/// The file-system watch of one window; dropping it ends its notifications.
using FileSystemWatch = platform::FileWatcher;

/// One classified change waiting for its path to be quiet.
struct PendingWorkspaceChange {
    std::string kind;  ///< "create", "modify", "remove", "rename" or "reconcile"
    std::string path;  ///< relative to the workspace folder, never empty
    std::string category;
    std::optional<std::string> old_path;  ///< only for "rename"
    std::chrono::steady_clock::time_point queued_at;
    /// The full path of a modification seen while the program was writing
    /// the file: whose it is is judged again before it is sent.
    std::optional<std::string> unsettled_write;
};

using PendingChanges = Locked<std::vector<PendingWorkspaceChange>>;

/// The folders the watcher cannot watch now (workspace-relative), and
/// whether the window has yet to hear of the latest list.
struct UnwatchedFolders {
    std::vector<std::string> folders;
    bool unsent = false;
};

/// One window's running watcher: the notification source, the batch thread
/// and what they share. The batch thread waits on `wake` under `wake_mutex`;
/// whoever queues a change or sets `stop` notifies under that mutex.
struct WorkspaceWatcherHandle {
    WorkspaceWatcherHandle() = default;
    WorkspaceWatcherHandle(const WorkspaceWatcherHandle&) = delete;
    WorkspaceWatcherHandle& operator=(const WorkspaceWatcherHandle&) = delete;
    /// Stops the batch thread and waits for it, should its owner not have.
    ~WorkspaceWatcherHandle();

    /// Sets `stop` and wakes the batch thread; it ends after the batch it is sending.
    void request_stop();

    std::unique_ptr<FileSystemWatch> watch;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::mutex> wake_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> wake = std::make_shared<std::condition_variable>();
    platform::JoinableThread batch_thread;
    std::shared_ptr<PendingChanges> pending =
        std::make_shared<PendingChanges>("workspace change queue");
    std::shared_ptr<Locked<UnwatchedFolders>> unwatched =
        std::make_shared<Locked<UnwatchedFolders>>("unwatched folders");
};

/// What a window last asked to watch, kept to restart the watcher on focus.
struct WatchConfig {
    std::string workspace_path;
    bool ignore_dot_folders = false;
};

/// The running watcher of each window, and what each window last asked to watch.
struct WorkspaceWatcherState {
    using Watchers = std::map<std::string, std::shared_ptr<WorkspaceWatcherHandle>>;
    using WatchConfigs = std::map<std::string, WatchConfig>;

    std::shared_ptr<Locked<Watchers>> watchers =
        std::make_shared<Locked<Watchers>>("workspace watcher registry");
    std::shared_ptr<Locked<WatchConfigs>> watch_configs =
        std::make_shared<Locked<WatchConfigs>>("workspace watch config");
};

/// Shuts a removed watcher down: its batch thread has ended (a batch already
/// taken out is sent first) and its unsent changes are gone when this returns.
void shut_down_watcher(WorkspaceWatcherHandle& handle);

/// Stops the window's watcher, if it has one; never fails.
void stop_window_watcher(WorkspaceWatcherState& state, const std::string& label);

/// Stops the window's watcher and forgets its watch request; never fails.
/// A window's destroy path calls this.
void release_window_watcher(WorkspaceWatcherState& state, const std::string& label);

/// Stops every window's watcher, before the process ends.
void stop_all_watchers(WorkspaceWatcherState& state);

}  // namespace vellaris::workspace
