#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "lib/result.hpp"

namespace vellaris::windows {

/// The double-Ctrl gesture: whether it is on, and the thread that watches the
/// keyboard for it, started by the first call that turns it on and stopped
/// with this object.
class DoubleModifierQuickCaptureState {
public:
    /// Stores the flag; the first time it turns on, starts the watch thread.
    Result<void> set_enabled(bool enabled);

    bool enabled() const { return m_enabled.load(); }
    bool watching() const;

private:
    std::atomic<bool> m_enabled{false};
    mutable std::mutex m_mutex;
    std::jthread m_watch;  // last: stopped and joined before the flag goes
};

/// The double-Ctrl watch thread's body: idles in 250 ms passes, whether the
/// flag is on or off, until asked to stop.
void run_double_modifier_watch_loop(std::stop_token stop, const std::atomic<bool>& enabled);

/// Whether the session can watch the keyboard globally: not under Wayland
/// (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"), which allows no
/// global key watch; X11 and anything else can.
bool double_modifier_supported(const std::function<const char*(const char*)>& environment);

}  // namespace vellaris::windows
