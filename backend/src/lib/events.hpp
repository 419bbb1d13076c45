#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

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

}  // namespace vellaris
