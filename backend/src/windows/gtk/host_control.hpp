#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "windows/gtk/host_window.hpp"

namespace vellaris::windows::gtk {

/// What a control channel may do with the running host. Main thread.
class ControlledHost {
public:
    virtual ~ControlledHost() = default;
    virtual std::vector<HostWindow*> host_windows() = 0;
    /// Null when no window has the label.
    virtual HostWindow* host_window(const std::string& label) = 0;
    /// Opens a workspace-sized window on `route`.
    virtual Result<void> open_window(const std::string& label, const std::string& route) = 0;
    /// Closes the window as its title bar would (the page is asked first).
    virtual void close_window(const std::string& label) = 0;
    virtual Result<void> set_window_workspace(const std::string& label,
                                              const std::string& workspace_uuid) = 0;
};

/// A control channel: the host announces what happened ({"event": "shown",
/// "window": …}, "loaded", "mapped", "printing", "ready", "exiting"). Main thread.
class HostControl {
public:
    virtual ~HostControl() = default;
    virtual void announce(const ordered_json& event) = 0;
};

/// The test build's control channel on standard input and output, or null:
/// the shipped executable links control/no_test_control.cpp, so it carries
/// no channel that could run scripts in its pages.
std::unique_ptr<HostControl> start_test_control(ControlledHost& host);

}  // namespace vellaris::windows::gtk
