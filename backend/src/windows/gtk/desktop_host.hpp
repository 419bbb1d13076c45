#pragma once

#include <string>
#include <vector>

#include "host/plugin_router.hpp"
#include "lib/shell/app_config.hpp"
#include "lib/state_registry.hpp"

namespace vellaris::windows::gtk {

/// Everything the desktop host is started with.
struct DesktopLaunch {
    std::vector<std::string> arguments;  ///< the process arguments, program path first
    shell::AppConfig config;
    StateRegistry& states;
    /// Routes "plugin:" calls to the host services; may be null.
    host::PluginRouter* plugins = nullptr;
};

/// Enables the host services, runs the setup step and the GTK event loop on
/// this thread; answers the process exit code. A second launch hands its
/// arguments to the running instance and answers that instance's status.
int run_desktop(DesktopLaunch launch);

}  // namespace vellaris::windows::gtk
