#pragma once

#include "lib/command_table.hpp"
#include "windows/manager/registry.hpp"

namespace vellaris::windows {

/// The workspace-window, note-window, session-restore and deep-link commands.
void register_window_commands(CommandTable& table, WorkspaceWindowState& state);

}  // namespace vellaris::windows
