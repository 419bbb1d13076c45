/*
 * Wraps window host calls so that their failures carry text naming the window or the action.
 */
#include "windows/window_actions.hpp"

#include <fmt/format.h>

namespace vellaris::windows {

ordered_json to_json(const WindowActionResult& result) {
    return {{"action", result.action}, {"window_label", result.window_label}};
}

Result<void> focus_existing_window(WindowHost& host, const std::string& label) {
    if (!host.window_exists(label)) {
        return fail(fmt::format("Window with label {} not found", label));
    }
    (void)host.unminimize(label);
    (void)host.show(label);
    // Restoring and showing are best effort with their results dropped; the outcome of the focus
    // call alone decides success.
    if (auto focused = host.set_focus(label); !focused) {
        return fail(fmt::format("Failed to focus window {}: {}", label, focused.error().message));
    }
    return {};
}

Result<void> build_app_window(WindowHost& host,
                              const std::string& label,
                              const std::string& route,
                              const AppWindowOptions& options) {
    // The context comes from the options, so each caller words its own failure: "Failed to create
    // window: " and then the host's text.
    if (auto built = host.build_window(label, route, options); !built) {
        return fail(fmt::format("{}: {}", options.failure_context, built.error().message));
    }
    return {};
}

}  // namespace vellaris::windows
