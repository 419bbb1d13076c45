#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/events.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

using vellaris::WindowChannel;

/// The event service of both hosts: listeners registered by pages (per window
/// label) and by the back end, and the routing of emit (every window, the
/// sender included, and the back end), emit_to a label (that window only) and
/// emit_to the application (the back end's listeners only). Thread-safe;
/// deliveries run outside the lock.
class EventHub final : public EventRouter {
public:
    /// A page's delivery channel; a label has at most one. Answers an error
    /// when the label is taken.
    Result<void> attach_window(const std::string& label, WindowChannel channel) override;
    /// Forgets the window and every listener it registered.
    void detach_window(const std::string& label) override;
    void forget_listeners(const std::string& label) override;

    Result<std::uint64_t> listen(const std::string& label, const std::string& event) override;
    void unlisten(const std::string& label, std::uint64_t listener) override;
    bool has_listener(const std::string& label, const std::string& event) override;

    /// Registers a back-end listener; it hears emit and emit_to the application.
    std::uint64_t listen_app(const std::string& event,
                             std::function<void(const ordered_json&)> handler) override;
    void unlisten_app(std::uint64_t listener) override;

    void emit_all(const std::string& event, const ordered_json& payload) override;
    void emit_to_window(const std::string& label,
                        const std::string& event,
                        const ordered_json& payload) override;
    void emit_to_app(const std::string& event, const ordered_json& payload);

    /// The back end's events: to one window, or to every window.
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override;

private:
    struct Listener {
        std::string label;  // empty for a back-end listener
        std::string event;
        std::function<void(const ordered_json&)> app_handler;
    };

    void deliver(const std::string& event,
                 const ordered_json& payload,
                 const std::optional<std::string>& only_label,
                 bool to_windows,
                 bool to_app);

    std::mutex m_mutex;
    std::uint64_t m_next_id = 1;
    std::map<std::string, WindowChannel> m_windows;
    std::map<std::uint64_t, Listener> m_listeners;
};

/// Event names are ASCII letters, digits and "-", "/", ":", "_".
Result<void> check_event_name(std::string_view event);

}  // namespace vellaris::host
