#pragma once

#include <chrono>
#include <optional>

namespace vellaris::windows {

/// The longest tap, from the first poll that sees Ctrl down to the first that sees it up.
inline constexpr std::chrono::milliseconds LONGEST_TAP{350};
/// The longest time from the first tap to the end of the second.
inline constexpr std::chrono::milliseconds LONGEST_TAP_GAP{500};

/// Recognises two taps of Ctrl alone from a stream of keyboard polls. Pure:
/// it sees only the times and key states it is given.
class DoubleCtrlRecogniser {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// One poll while the gesture is on; true when it completes the gesture.
    /// `other_key_down` counts only while Ctrl is down or has just been released.
    bool poll(TimePoint now, bool ctrl_down, bool other_key_down);
    /// The gesture is off: forgets a press in progress and a first tap.
    void reset();

private:
    void expire_first_tap(TimePoint now);

    bool m_held = false;
    std::optional<TimePoint> m_press_start;
    bool m_chord = false;
    std::optional<TimePoint> m_first_tap;
};

}  // namespace vellaris::windows
