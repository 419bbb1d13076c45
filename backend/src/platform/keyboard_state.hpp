#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace vellaris::platform {

/// One look at the whole keyboard.
struct KeyboardSnapshot {
    bool ctrl_down = false;
    /// Any key but Ctrl (left or right) is down; mouse buttons are not keys.
    bool other_key_down = false;
};

/// The keyboard of the whole desktop session, whichever application has the
/// focus, read on a display connection of its own.
class KeyboardState {
public:
    virtual ~KeyboardState() = default;
    /// The keys down now; none once the display has gone away.
    virtual std::optional<KeyboardSnapshot> read() = 0;
};

/// Connects to the display named `display` (a DISPLAY value); fails with the
/// reason when it cannot be reached.
Result<std::unique_ptr<KeyboardState>> open_keyboard_state(const std::string& display);

}  // namespace vellaris::platform
