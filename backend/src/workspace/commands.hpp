#pragma once

#include "lib/command_table.hpp"

namespace vellaris::workspace {

/// Adds this subsystem's commands to the table.
void register_workspace_commands(CommandTable& table);

}  // namespace vellaris::workspace
