#pragma once

#include "lib/command_table.hpp"
#include "sqlite/search/commands.hpp"

namespace vellaris::sqlite {

/// Adds this subsystem's commands to the table.
void register_sqlite_commands(CommandTable& table, search::SearchState& search);

}  // namespace vellaris::sqlite
