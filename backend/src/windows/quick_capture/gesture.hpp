#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "lib/events.hpp"
#include "lib/result.hpp"

namespace vellaris::windows {

/// The double-Ctrl gesture: whether it is on, and the thread that watches the
/// keyboard for it, started by the first call that turns it on and stopped
/// with this object.
class DoubleModifierQuickCaptureState {
public:
    /// Stores the flag; the first time it turns on, starts the watch thread,
    /// which tells `events` of each gesture.
    Result<void> set_enabled(bool enabled, EventSink& events);
    /// Ends the watch thread; the back end calls it before its event sink goes.
    void stop();

    bool enabled() const { return m_enabled.load(); }
    bool watching() const;

private:
    std::atomic<bool> m_enabled{false};
    mutable std::mutex m_mutex;
    std::jthread m_watch;  // last: stopped and joined before the flag goes
};

/// The double-Ctrl watch thread's body: polls the session's keyboard every
/// 16 ms while `enabled` is on (every 250 ms while off) and emits
/// `double-modifier-quick-capture` to every window for each gesture, until
/// asked to stop. Without a usable X11 display it only idles.
void run_double_modifier_watch_loop(std::stop_token stop,
                                    const std::atomic<bool>& enabled,
                                    EventSink& events);

/// Whether the session can watch the keyboard globally: not under Wayland
/// (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"), where X11 clients
/// see keys only while one of their windows has the focus.
bool double_modifier_supported(const std::function<const char*(const char*)>& environment);

}  // namespace vellaris::windows
