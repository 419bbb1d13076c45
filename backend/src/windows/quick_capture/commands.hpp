#pragma once

#include "lib/command_table.hpp"
#include "windows/quick_capture/gesture.hpp"

namespace vellaris::windows {

/// `is_double_modifier_quick_capture_supported` and `set_double_modifier_quick_capture_enabled`.
void register_quick_capture_commands(CommandTable& table, DoubleModifierQuickCaptureState& state);

}  // namespace vellaris::windows
