#include "windows/quick_capture/double_tap.hpp"

#include <algorithm>

namespace vellaris::windows {
namespace {

/// Time since `then`; a clock that went backwards gives zero.
std::chrono::steady_clock::duration since(DoubleCtrlRecogniser::TimePoint then,
                                          DoubleCtrlRecogniser::TimePoint now) {
    return std::max(now - then, std::chrono::steady_clock::duration::zero());
}

}  // namespace

bool DoubleCtrlRecogniser::poll(TimePoint now, bool ctrl_down, bool other_key_down) {
    if (ctrl_down) {
        if (m_held) {
            // Once spoilt, a press stays spoilt until Ctrl comes up.
            m_chord = m_chord || other_key_down;
        } else {
            m_press_start = now;
            m_chord = other_key_down;
        }
        m_held = true;
        expire_first_tap(now);
        return false;
    }
    if (!m_held) {
        // Keys typed while Ctrl is up do not matter; only the first tap ages.
        expire_first_tap(now);
        return false;
    }
    m_held = false;
    if (other_key_down || !m_press_start || m_chord || since(*m_press_start, now) > LONGEST_TAP) {
        // A chord (during the press or at its release) or a long press breaks any pair.
        m_press_start.reset();
        m_chord = false;
        m_first_tap.reset();
        return false;
    }
    m_press_start.reset();
    if (m_first_tap && since(*m_first_tap, now) <= LONGEST_TAP_GAP) {
        // Nothing carries over: a third tap starts a new pair.
        m_first_tap.reset();
        m_chord = false;
        return true;
    }
    m_first_tap = now;
    return false;
}

void DoubleCtrlRecogniser::reset() {
    m_held = false;
    m_press_start.reset();
    m_chord = false;
    m_first_tap.reset();
}

void DoubleCtrlRecogniser::expire_first_tap(TimePoint now) {
    if (m_first_tap && since(*m_first_tap, now) > LONGEST_TAP_GAP) {
        m_first_tap.reset();
    }
}

}  // namespace vellaris::windows
