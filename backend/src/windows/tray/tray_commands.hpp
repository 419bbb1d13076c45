#pragma once

#include "lib/command_table.hpp"
#include "windows/window_state.hpp"

namespace vellaris::windows {

/// `sync_tray_active_inbox_items` and `set_system_tray_hidden`.
void register_tray_commands(CommandTable& table, VellarisTray& tray);

}  // namespace vellaris::windows
