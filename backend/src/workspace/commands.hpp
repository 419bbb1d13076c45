#pragma once

#include "lib/command_table.hpp"

namespace vellaris::workspace {

struct OpenedFileQueue;

/// The chat backup, the raw file read and the opened-file commands.
void register_workspace_commands(CommandTable& table, OpenedFileQueue& opened_files);

}  // namespace vellaris::workspace
