#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/locked.hpp"

namespace vellaris::workspace {

struct WorkspaceWatcherHandle;
struct WatchConfig;

/// The running watcher of each window, and what each window last asked to watch.
struct WorkspaceWatcherState {
    using Watchers = std::map<std::string, std::shared_ptr<WorkspaceWatcherHandle>>;
    using WatchConfigs = std::map<std::string, std::shared_ptr<WatchConfig>>;

    std::shared_ptr<Locked<Watchers>> watchers =
        std::make_shared<Locked<Watchers>>("workspace watcher registry");
    std::shared_ptr<Locked<WatchConfigs>> watch_configs =
        std::make_shared<Locked<WatchConfigs>>("workspace watch config");
};

}  // namespace vellaris::workspace
