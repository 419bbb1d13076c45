#pragma once

#include "lib/command_table.hpp"
#include "workspace/notes/heading_refresh.hpp"
#include "workspace/watcher/batching.hpp"
#include "workspace/watcher_state.hpp"

namespace vellaris::workspace {

struct OpenedFileQueue;

/// The workspace folder, file, watcher, ignore-file and folder-configuration
/// commands, the note reads, the references, the chat backup, the raw file read
/// and the opened-file commands. `refresh` is handed each note that was read
/// and each note or folder that a delete moved to the trash, `change_refresh`
/// the changed paths of each watcher batch.
void register_workspace_commands(CommandTable& table,
                                 OpenedFileQueue& opened_files,
                                 WorkspaceWatcherState& watchers,
                                 const HeadingIndexRefresh& refresh,
                                 const ChangeRefresh& change_refresh);

}  // namespace vellaris::workspace
