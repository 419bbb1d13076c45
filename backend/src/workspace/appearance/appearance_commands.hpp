#pragma once

#include "lib/command_table.hpp"
#include "workspace/appearance/custom_themes.hpp"

namespace vellaris::workspace {

/// The custom theme commands and the system font list.
void register_appearance_commands(CommandTable& table, ThemeFileLocks& theme_locks);

}  // namespace vellaris::workspace
