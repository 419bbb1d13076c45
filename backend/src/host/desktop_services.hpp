#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/capability.hpp"
#include "lib/args.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

/// Events a host raises for one window, to that window's own listeners.
inline constexpr std::string_view WINDOW_FOCUS_EVENT = "window://focus";
inline constexpr std::string_view WINDOW_BLUR_EVENT = "window://blur";
inline constexpr std::string_view WINDOW_RESIZE_EVENT = "window://resize";  // {width, height}
inline constexpr std::string_view WINDOW_CLOSE_REQUESTED_EVENT = "window://close-requested";

/// The services that need the window system, implemented by each host (the
/// GTK host for real, the loopback test host as recorded stubs). The router
/// has already checked the capability and the scopes when it calls here.
///
/// Services and the commands a host should answer (others may answer "… is
/// not supported by this host"):
/// - "window": show, hide, set_focus, minimize, maximize, toggle_maximize,
///   internal_toggle_maximize, close (asks the page: "window://close-requested"
///   {requestId}, answered by answer_close_request {requestId, allow}; no
///   answer within 2 s or no listener closes anyway), destroy,
///   start_dragging, is_maximized, is_focused, is_fullscreen, is_visible,
///   is_always_on_top, set_always_on_top {value}, set_title {value},
///   set_size {width, height}, inner_size, scale_factor, title — all for the
///   calling window;
/// - "dialog": open {directory, multiple, title, defaultPath, filters}, save, message;
/// - "clipboard-manager": read_text, write_text {text};
/// - "menu": popup of a submenu {items, x, y}; the interface draws its own menus here;
/// - "notification": is_permission_granted, request_permission, notify {title, body};
///   a clear error when no notification server is running;
/// - "global-shortcut": register {shortcut}, unregister {shortcut}, is_registered;
///   presses arrive as the event "global-shortcut://pressed" {shortcut, state};
/// - "opener": open_path {path}, open_url {url}, reveal_item_in_dir {path};
/// - "process": exit {code}, restart.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    virtual bool handles(std::string_view service) const = 0;

    /// Answers `reply` exactly once, possibly later and from another thread.
    virtual void call(const PluginName& name,
                      const Args& args,
                      const std::string& window_label,
                      std::function<void(Result<ordered_json>)> reply) = 0;
};

}  // namespace vellaris::host
