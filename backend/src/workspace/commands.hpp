#pragma once

#include "lib/command_table.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

struct OpenedFileQueue;

/// The workspace folder, file, ignore-file and folder-configuration commands,
/// the note reads, the references, the chat backup, the raw file read and the
/// opened-file commands. `refresh` is handed each note that was read and each
/// note or folder that a delete moved to the trash.
void register_workspace_commands(CommandTable& table,
                                 OpenedFileQueue& opened_files,
                                 const HeadingIndexRefresh& refresh);

}  // namespace vellaris::workspace
