#pragma once

#include "ai/agent_state.hpp"
#include "lib/command_table.hpp"

namespace vellaris::ai {

/// Adds this subsystem's commands to the table.
void register_ai_commands(CommandTable& table, AgentState& agents);

}  // namespace vellaris::ai
