#pragma once

#include "lib/command_table.hpp"

namespace vellaris::sqlite {

/// Adds this subsystem's commands to the table.
void register_sqlite_commands(CommandTable& table);

}  // namespace vellaris::sqlite
