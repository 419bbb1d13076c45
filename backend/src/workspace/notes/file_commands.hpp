#pragma once

#include "lib/command_table.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

/// The commands that move, rename, duplicate, copy and store files and
/// folders; `refresh` is handed the old and new id of each renamed file.
void register_file_commands(CommandTable& table, const HeadingIndexRefresh& refresh);

}  // namespace vellaris::workspace
