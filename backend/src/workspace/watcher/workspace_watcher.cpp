/*
 * Keeps at most one registered file watcher per window, driven by the start, stop and focus
 * commands registered at the end. The notification callback puts changes into the shared `pending`
 * queue and unwatched folders into `unwatched`, then signals `wake` for the batch thread.
 * `watchers` holds the running handles and `watch_configs` the last request of each window, from
 * which a focus can start again. The two locks are taken one after the other, never nested.
 */
#include "workspace/watcher/workspace_watcher.hpp"

#include <utility>

#include <fmt/format.h>

#include "workspace/internal_writes.hpp"
#include "workspace/watcher/classification.hpp"

namespace vellaris::workspace {
namespace {

struct StartWatcherArgs {
    std::string workspace_path;
    bool ignore_dot_folders = false;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &StartWatcherArgs::workspace_path),
                        field("ignoreDotFolders", &StartWatcherArgs::ignore_dot_folders));
};

struct WatcherFocusArgs {
    bool focused = false;
    static constexpr auto FIELDS = std::make_tuple(field("focused", &WatcherFocusArgs::focused));
};

/// The notification callback: classifies on the file watcher's thread and
/// queues what the batch thread sends.
platform::FileWatcher::Callback classify_into(const WorkspaceWatcherHandle& handle,
                                              WatchRoot root) {
    // Only the shared parts are captured, not the handle: the handle owns the watch, so a callback
    // that owned the handle would keep both alive for good.
    return [root = std::move(root),
            pending = handle.pending,
            unwatched = handle.unwatched,
            wake_mutex = handle.wake_mutex,
            wake = handle.wake](const platform::FileChange& change) {
        if (change.kind == "unwatched") {
            {
                // The report replaces the earlier list instead of adding to it, and an empty one
                // is marked unsent as well.
                auto report = unwatched->lock();
                if (!report) {
                    return;
                }
                (*report)->folders = unwatched_folders(change, root);
                (*report)->unsent = true;
            }
            // Taking the mutex the batch thread waits under keeps this wake-up from slipping in
            // between its last check and its going to sleep.
            const std::lock_guard lock(*wake_mutex);
            wake->notify_one();
            return;
        }
        auto entries =
            classify_file_change(change, root, internal_writes(), std::chrono::steady_clock::now());
        if (entries.empty()) {
            return;
        }
        {
            // One lock covers all entries, so the batch thread cannot take the queue with half a
            // notification in it.
            auto queue = pending->lock();
            if (!queue) {
                return;  // the batch thread has ended; nothing would send these
            }
            for (auto& entry : entries) {
                (*queue)->push_back(std::move(entry));
            }
        }
        const std::lock_guard lock(*wake_mutex);
        wake->notify_one();
    };
}

Result<void> start_watcher(CommandCall& call,
                           WorkspaceWatcherState& state,
                           const StartWatcherArgs& args,
                           const ChangeRefresh& refresh) {
    const WatchConfig config{args.workspace_path, args.ignore_dot_folders};
    {
        auto configs = state.watch_configs->lock();
        if (!configs) {
            return tl::make_unexpected(configs.error());
        }
        (**configs)[call.window_label] = config;
    }
    // Remembered even when the start fails, so that focusing the window retries it.
    return start_workspace_watch(call.app, state, call.window_label, config, refresh);
}

Result<void> stop_watcher(CommandCall& call, WorkspaceWatcherState& state) {
    stop_window_watcher(state, call.window_label);
    // The request must go too, or the next focus would find it and start the stopped watcher
    // again.
    auto configs = state.watch_configs->lock();
    if (!configs) {
        return tl::make_unexpected(configs.error());
    }
    (*configs)->erase(call.window_label);
    return {};
}

Result<void> focus_watcher(CommandCall& call,
                           WorkspaceWatcherState& state,
                           const WatcherFocusArgs& args,
                           const ChangeRefresh& refresh) {
    // Losing focus neither pauses nor stops the watcher.
    if (!args.focused) {
        return {};
    }
    {
        auto watchers = state.watchers->lock();
        if (!watchers) {
            return tl::make_unexpected(watchers.error());
        }
        // A running watcher is left alone: starting anew would shut it down and discard its queued
        // changes.
        if ((*watchers)->contains(call.window_label)) {
            return {};
        }
    }
    std::optional<WatchConfig> config;
    {
        auto configs = state.watch_configs->lock();
        if (!configs) {
            return tl::make_unexpected(configs.error());
        }
        if (const auto it = (*configs)->find(call.window_label); it != (*configs)->end()) {
            config = it->second;
        }
    }
    if (!config) {
        return {};
    }
    return start_workspace_watch(call.app, state, call.window_label, *config, refresh);
}

}  // namespace

Result<void> start_workspace_watch(AppContext& app,
                                   WorkspaceWatcherState& state,
                                   const std::string& label,
                                   const WatchConfig& config,
                                   const ChangeRefresh& refresh) {
    // The earlier watcher is gone before the new one is built, so when a step below fails the
    // window is left without one, not with the old.
    stop_window_watcher(state, label);

    auto handle = std::make_shared<WorkspaceWatcherHandle>();
    WatchRoot root{config.workspace_path, config.ignore_dot_folders};
    platform::WatchOptions options;
    options.recursive = platform::Recursive::Yes;
    options.track_tree = true;
    options.skip_folder = [root](const std::filesystem::path& folder) {
        return is_unwatched_folder(folder, root);
    };
    auto watch = platform::FileWatcher::create(std::move(options), classify_into(*handle, root));
    if (!watch) {
        return fail(fmt::format("Failed to create watcher: {}", watch.error().message));
    }
    if (auto watched = (*watch)->watch(config.workspace_path); !watched) {
        return fail(fmt::format("Failed to watch workspace: {}", watched.error().message));
    }
    handle->watch = std::move(*watch);

    // The loop receives the shared members, not the handle: the handle's destructor joins this
    // thread, and could not run while the thread itself held a reference.
    auto thread = platform::JoinableThread::start(
        BATCH_THREAD_STACK_BYTES,
        [loop = BatchLoop{app,
                          label,
                          config.workspace_path,
                          handle->stop,
                          handle->pending,
                          handle->wake_mutex,
                          handle->wake,
                          refresh,
                          handle->unwatched}] { run_watcher_batch_loop(loop); });
    if (!thread) {
        return fail(fmt::format("Failed to create watcher: {}", thread.error().message));
    }
    handle->batch_thread = std::move(*thread);
    // Comes after the thread start, so that what the callback queues has a consumer.
    handle->watch->begin();

    std::shared_ptr<WorkspaceWatcherHandle> replaced;
    {
        auto watchers = state.watchers->lock();
        if (!watchers) {
            // An unregistered watcher could not be found by its label to be stopped, so it ends
            // here.
            shut_down_watcher(*handle);
            return tl::make_unexpected(watchers.error());
        }
        auto& slot = (**watchers)[label];
        // `[]` makes a null slot for a new label, and `replaced` then stays null. If two starts
        // for "main" both pass the stop above, the second to get here takes out the first's handle
        // and ends it below.
        replaced = std::exchange(slot, handle);
    }
    // A concurrent start for the same window registered first: only one stays.
    if (replaced) {
        // Runs after the registry lock is released, since joining waits for a batch being sent and
        // would hold up other windows.
        shut_down_watcher(*replaced);
    }
    return {};
}

void register_workspace_watcher_commands(CommandTable& table,
                                         WorkspaceWatcherState& state,
                                         const ChangeRefresh& refresh) {
    // Starting walks the whole tree and stopping joins a thread: both block.
    const AsyncOptions blocking{.blocking = true};
    // `state` is captured by reference and must outlive the handlers; `refresh` is copied into
    // those that start a watcher.
    table.add_async<StartWatcherArgs>(
        "start_workspace_watcher",
        [&state, refresh](CommandCall& call, const StartWatcherArgs& args) {
            return start_watcher(call, state, args, refresh);
        },
        blocking);
    table.add_async<NoArgs>(
        "stop_workspace_watcher",
        [&state](CommandCall& call, const NoArgs&) { return stop_watcher(call, state); },
        blocking);
    table.add_async<WatcherFocusArgs>(
        "set_workspace_watcher_focus",
        [&state, refresh](CommandCall& call, const WatcherFocusArgs& args) {
            return focus_watcher(call, state, args, refresh);
        },
        blocking);
}

}  // namespace vellaris::workspace
