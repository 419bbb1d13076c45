#pragma once

#include "lib/command_table.hpp"

namespace vellaris::sqlite {

/// The commands on folder-configuration rows, the inbox sequence, inline
/// rewrites and the clearing of all three.
void register_workspace_state_commands(CommandTable& table);

}  // namespace vellaris::sqlite
