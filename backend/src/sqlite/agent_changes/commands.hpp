#pragma once

#include "lib/command_table.hpp"

namespace vellaris::sqlite {

/// Recording, listing, reading and marking undone the agent change log.
void register_agent_change_commands(CommandTable& table);

}  // namespace vellaris::sqlite
