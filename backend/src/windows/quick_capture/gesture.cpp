#include "windows/quick_capture/gesture.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/keyboard_state.hpp"
#include "windows/quick_capture/double_tap.hpp"

namespace vellaris::windows {
namespace {

using namespace std::chrono_literals;

constexpr auto POLL_WHILE_ENABLED = 16ms;
constexpr auto POLL_WHILE_DISABLED = 250ms;

const char* environment_value(const char* name) {
    // Nothing in the process sets the environment.
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
}

/// The session's keyboard, or why it cannot be watched.
Result<std::unique_ptr<platform::KeyboardState>> open_session_keyboard() {
    if (!double_modifier_supported(environment_value)) {
        // Through XWayland, keys show only while an X11 window has the focus:
        // the gesture would fire by chance, so it does not run at all.
        return fail("a Wayland session allows no global key watch");
    }
    const char* display = environment_value("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return fail("no X11 display (DISPLAY is not set)");
    }
    return platform::open_keyboard_state(display);
}

void report_unavailable(std::string_view reason) {
    std::fprintf(stderr,
                 "[vellaris] The double-Ctrl gesture is unavailable: %.*s\n",
                 static_cast<int>(reason.size()),
                 reason.data());
}

}  // namespace

Result<void> DoubleModifierQuickCaptureState::set_enabled(bool enabled, EventSink& events) {
    if (enabled) {
        std::lock_guard lock(m_mutex);
        if (!m_watch.joinable()) {
            try {
                m_watch = std::jthread([this, &events](std::stop_token stop) {
                    run_double_modifier_watch_loop(stop, m_enabled, events);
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

void DoubleModifierQuickCaptureState::stop() {
    std::jthread watch;
    {
        std::lock_guard lock(m_mutex);
        watch = std::move(m_watch);
    }
    // Joined outside the lock, which the thread never takes.
}

bool DoubleModifierQuickCaptureState::watching() const {
    std::lock_guard lock(m_mutex);
    return m_watch.joinable();
}

void run_double_modifier_watch_loop(std::stop_token stop,
                                    const std::atomic<bool>& enabled,
                                    EventSink& events) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto pause = [&](std::chrono::milliseconds interval) {
        wake.wait_for(lock, stop, interval, [] { return false; });
    };
    DoubleCtrlRecogniser recogniser;
    // Opened the first time the gesture is on; a failure (once reported)
    // leaves the thread idle for the rest of the process.
    std::unique_ptr<platform::KeyboardState> keyboard;
    bool unavailable = false;
    while (!stop.stop_requested()) {
        if (unavailable || !enabled.load()) {
            recogniser.reset();
            pause(POLL_WHILE_DISABLED);
            continue;
        }
        if (!keyboard) {
            auto opened = open_session_keyboard();
            if (!opened) {
                report_unavailable(opened.error().message);
                unavailable = true;
                continue;
            }
            keyboard = std::move(*opened);
        }
        const auto keys = keyboard->read();
        if (!keys) {
            report_unavailable("the X11 display went away");
            keyboard.reset();
            unavailable = true;
            continue;
        }
        if (recogniser.poll(
                std::chrono::steady_clock::now(), keys->ctrl_down, keys->other_key_down)) {
            events.emit("double-modifier-quick-capture", nullptr, std::nullopt);
        }
        pause(POLL_WHILE_ENABLED);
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
