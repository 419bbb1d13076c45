#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// Where the back end's events go: the desktop host's web views, the test
/// host's sockets, or vellaris-invoke's standard output.
class EventSink {
public:
    virtual ~EventSink() = default;

    /// Sends `event` to the window labelled `target`, or to every window when
    /// there is no target. Safe to call from any thread.
    virtual void emit(std::string_view event,
                      const ordered_json& payload,
                      const std::optional<std::string>& target) = 0;
};

/// Drops every event; for hosts without windows.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view /*event*/,
              const ordered_json& /*payload*/,
              const std::optional<std::string>& /*target*/) override {}
};

/// Delivers one event to a page: the event's name, the page's listener id, the payload.
using WindowChannel = std::function<void(
    const std::string& event, std::uint64_t listener, const ordered_json& payload)>;

/// The one event routing of every host: pages register listeners per window
/// label and get their events through the window's channel; the back end
/// registers its own listeners. Safe from any thread.
class EventRouter : public EventSink {
public:
    /// A page's delivery channel; a label has at most one.
    virtual Result<void> attach_window(const std::string& label, WindowChannel channel) = 0;
    /// Forgets the window and every listener it registered.
    virtual void detach_window(const std::string& label) = 0;
    /// Forgets the window's listeners and keeps its channel (its page was replaced).
    virtual void forget_listeners(const std::string& label) = 0;

    virtual Result<std::uint64_t> listen(const std::string& label, const std::string& event) = 0;
    virtual void unlisten(const std::string& label, std::uint64_t listener) = 0;
    /// Whether the window's page listens to `event`.
    virtual bool has_listener(const std::string& label, const std::string& event) = 0;

    /// A back-end listener; it hears emit_all and events to the application.
    virtual std::uint64_t listen_app(const std::string& event,
                                     std::function<void(const ordered_json&)> handler) = 0;
    virtual void unlisten_app(std::uint64_t listener) = 0;

    /// Every window, the sender included, and the back end.
    virtual void emit_all(const std::string& event, const ordered_json& payload) = 0;
    /// The listeners of the window labelled `label` only.
    virtual void emit_to_window(const std::string& label,
                                const std::string& event,
                                const ordered_json& payload) = 0;
};

}  // namespace vellaris
