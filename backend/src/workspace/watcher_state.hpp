#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.hpp"
#include "lib/locked.hpp"

namespace vellaris::workspace {

/// The file-system watch of one window; dropping it ends its notifications.
class FileSystemWatch {
public:
    virtual ~FileSystemWatch() = default;
};

/// One window's running watcher: the notification source, the batch thread
/// and what they share.
struct WorkspaceWatcherHandle {
    std::unique_ptr<FileSystemWatch> watch;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::mutex> wake_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> wake = std::make_shared<std::condition_variable>();
    std::thread batch_thread;
    std::shared_ptr<Locked<std::vector<ordered_json>>> pending =
        std::make_shared<Locked<std::vector<ordered_json>>>("workspace change queue");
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

}  // namespace vellaris::workspace
