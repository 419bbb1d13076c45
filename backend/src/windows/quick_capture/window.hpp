#pragma once

#include "lib/command_table.hpp"
#include "windows/manager/registry.hpp"
#include "windows/window_state.hpp"

namespace vellaris::windows {

inline constexpr const char* QUICK_CAPTURE_WINDOW = "quick-capture";

/// The quick-capture window's commands: warm, open, toggle, dismiss, and its
/// two notification commands.
void register_quick_capture_window_commands(CommandTable& table,
                                            WorkspaceWindowState& registry,
                                            VellarisTray& tray);

}  // namespace vellaris::windows
