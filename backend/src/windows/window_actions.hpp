#pragma once

#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/window_host.hpp"

namespace vellaris::windows {

/// The answer of the commands that open, focus, warm, hide or switch windows.
struct WindowActionResult {
    std::string action;
    std::string window_label;
};

ordered_json to_json(const WindowActionResult& result);

/// Unminimises, shows and focuses an existing window; "Window with label {} not found".
Result<void> focus_existing_window(WindowHost& host, const std::string& label);

/// Builds a hidden window; a failure answers "{failure_context}: {host's text}".
Result<void> build_app_window(WindowHost& host,
                              const std::string& label,
                              const std::string& route,
                              const AppWindowOptions& options);

}  // namespace vellaris::windows
