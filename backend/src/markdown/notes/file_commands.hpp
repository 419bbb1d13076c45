#pragma once

#include "lib/command_table.hpp"

namespace vellaris::markdown {

/// The commands that move, rename, duplicate, copy and store files and folders.
void register_file_commands(CommandTable& table);

}  // namespace vellaris::markdown
