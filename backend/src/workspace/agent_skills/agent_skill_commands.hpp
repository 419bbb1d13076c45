#pragma once

#include "lib/command_table.hpp"

namespace vellaris::workspace {

/// The agent skill and slash command commands; all run on the caller's thread.
void register_agent_skill_commands(CommandTable& table);

}  // namespace vellaris::workspace
