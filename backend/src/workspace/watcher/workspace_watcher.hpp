#pragma once

#include <string>

#include "lib/app_context.hpp"
#include "lib/command_table.hpp"
#include "lib/result.hpp"
#include "workspace/watcher/batching.hpp"
#include "workspace/watcher_state.hpp"

namespace vellaris::workspace {

/// The batch thread's stack.
inline constexpr std::size_t BATCH_THREAD_STACK_BYTES = std::size_t{2} * 1024 * 1024;

/// Builds and registers the watcher of window `label`, stopping its earlier
/// one first: "Failed to create watcher: {}" or "Failed to watch workspace:
/// {}" with the file watcher's text.
Result<void> start_workspace_watch(AppContext& app,
                                   WorkspaceWatcherState& state,
                                   const std::string& label,
                                   const WatchConfig& config,
                                   const ChangeRefresh& refresh);

/// `start_workspace_watcher`, `stop_workspace_watcher` and `set_workspace_watcher_focus`.
void register_workspace_watcher_commands(CommandTable& table,
                                         WorkspaceWatcherState& state,
                                         const ChangeRefresh& refresh);

}  // namespace vellaris::workspace
