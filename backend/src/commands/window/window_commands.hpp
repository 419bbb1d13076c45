#pragma once

#include "lib/command_table.hpp"

namespace vellaris::windows {

/// The workspace-window, note-window, session-restore and deep-link commands.
void register_window_commands(CommandTable& table);

}  // namespace vellaris::windows
