#pragma once

#include "lib/command_table.hpp"

namespace vellaris::workspace {

/// The commands that scan many files of a workspace: the listings, the
/// batch note metadata and the tag renaming.
void register_scan_commands(CommandTable& table);

}  // namespace vellaris::workspace
