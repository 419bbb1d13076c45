#pragma once

#include <functional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

/// One call from a page to a host service, named "plugin:<service>|<command>"
/// (for example "plugin:store|get"). The calling window's label comes from the
/// host, never from the message.
struct PluginCall {
    std::string name;
    JsonDocument args;
    std::string window_label;
    std::function<void(Result<ordered_json>)> reply;
};

inline constexpr std::string_view PLUGIN_PREFIX = "plugin:";

/// Routes plugin calls to the host services after the capability check. Each
/// host (the desktop host, the loopback test host) owns one.
class PluginRouter {
public:
    virtual ~PluginRouter() = default;

    /// Answers `call.reply` exactly once, possibly later and from another thread.
    virtual void call(PluginCall&& call) = 0;
};

}  // namespace vellaris::host
