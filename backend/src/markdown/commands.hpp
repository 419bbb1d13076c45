#pragma once

#include "lib/command_table.hpp"

namespace vellaris::markdown {

/// Adds this subsystem's commands to the table.
void register_markdown_commands(CommandTable& table);

}  // namespace vellaris::markdown
