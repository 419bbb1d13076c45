#include "workspace/watcher_state.hpp"

#include <utility>

namespace vellaris::workspace {

WorkspaceWatcherHandle::~WorkspaceWatcherHandle() {
    request_stop();
    batch_thread.join();
}

void WorkspaceWatcherHandle::request_stop() {
    stop->store(true);
    const std::lock_guard lock(*wake_mutex);
    wake->notify_all();
}

void shut_down_watcher(WorkspaceWatcherHandle& handle) {
    // The flag is set before the wake-up and the thread joined before its
    // queue is emptied, so no batch of this watcher is sent after this returns.
    handle.request_stop();
    handle.batch_thread.join();
    if (auto pending = handle.pending->lock()) {
        (*pending)->clear();
    }
    handle.watch.reset();
}

void stop_window_watcher(WorkspaceWatcherState& state, const std::string& label) {
    std::shared_ptr<WorkspaceWatcherHandle> handle;
    {
        auto map = state.watchers->lock();
        if (!map) {
            return;
        }
        const auto it = (*map)->find(label);
        if (it == (*map)->end()) {
            return;
        }
        handle = std::move(it->second);
        (*map)->erase(it);
    }
    // Outside the lock, so other windows' watchers can start or stop meanwhile.
    shut_down_watcher(*handle);
}

void release_window_watcher(WorkspaceWatcherState& state, const std::string& label) {
    stop_window_watcher(state, label);
    if (auto configs = state.watch_configs->lock()) {
        (*configs)->erase(label);
    }
}

void stop_all_watchers(WorkspaceWatcherState& state) {
    WorkspaceWatcherState::Watchers running;
    {
        auto map = state.watchers->lock_ignoring_poison();
        running.swap(*map);
    }
    for (auto& [label, handle] : running) {
        shut_down_watcher(*handle);
    }
}

}  // namespace vellaris::workspace
