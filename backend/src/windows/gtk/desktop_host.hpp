#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app_config.hpp"
#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "lib/command_port.hpp"
#include "lib/events.hpp"
#include "lib/window_host.hpp"
#include "windows/gtk/assets/embedded_assets.hpp"

namespace vellaris::windows::gtk {

/// What the desktop host hands the back end it starts.
struct DesktopParts {
    const std::filesystem::path& data_dir;
    EventSink& events;
    WindowHost& windows;
    host::EventHub& hub;
    host::DesktopServices& desktop;
};

using BackendFactory =
    std::function<Result<std::unique_ptr<CommandPort>>(const DesktopParts& parts)>;

/// Everything the desktop host is started with.
struct DesktopLaunch {
    std::vector<std::string> arguments;  ///< the process arguments, program path first
    const AppConfig& config;
    const EmbeddedAssets& assets;
    std::filesystem::path data_dir;
    /// Builds the back end once the host's services exist.
    BackendFactory make_backend;
};

/// Enables the host services, runs the setup step and the GTK event loop on
/// this thread; answers the process exit code. A second launch hands its
/// arguments to the running instance and answers that instance's status.
int run_desktop(DesktopLaunch launch);

}  // namespace vellaris::windows::gtk
