#include "windows/quick_capture/gesture.hpp"

#include <chrono>
#include <condition_variable>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace vellaris::windows {

Result<void> DoubleModifierQuickCaptureState::set_enabled(bool enabled) {
    if (enabled) {
        std::lock_guard lock(m_mutex);
        if (!m_watch.joinable()) {
            try {
                m_watch = std::jthread([this](std::stop_token stop) {
                    run_double_modifier_watch_loop(stop, m_enabled);
                });
            } catch (const std::system_error& error) {
                // Without the thread the gesture can never fire: a later call tries again.
                return fail(fmt::format("Failed to start the double-Ctrl gesture thread: {}",
                                        error.what()));
            }
        }
    }
    m_enabled.store(enabled);
    return {};
}

bool DoubleModifierQuickCaptureState::watching() const {
    std::lock_guard lock(m_mutex);
    return m_watch.joinable();
}

void run_double_modifier_watch_loop(std::stop_token stop, const std::atomic<bool>& enabled) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        // Ctrl-key polling and the gesture event arrive with quick capture;
        // until then an enabled loop idles like a disabled one.
        (void)enabled.load(std::memory_order_relaxed);
        wake.wait_for(lock, stop, 250ms, [] { return false; });
    }
}

bool double_modifier_supported(const std::function<const char*(const char*)>& environment) {
    const char* wayland = environment("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        return false;
    }
    const char* session = environment("XDG_SESSION_TYPE");
    return session == nullptr || std::string_view(session) != "wayland";
}

}  // namespace vellaris::windows
