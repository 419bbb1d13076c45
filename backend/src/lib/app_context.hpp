#pragma once

#include <filesystem>

#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "lib/state_registry.hpp"
#include "lib/window_host.hpp"

namespace vellaris {

/// What every command handler can reach: the managed state, the runtime,
/// the event sink, the application data folder and the windows. One per process.
struct AppContext {
    StateRegistry& states;
    Runtime& runtime;
    EventSink& events;
    std::filesystem::path data_dir;
    /// The desktop host's windows; null in hosts without windows.
    WindowHost* window_host = nullptr;

    WindowHost& windows() const {
        static HeadlessWindowHost no_windows;
        return window_host != nullptr ? *window_host : no_windows;
    }
};

}  // namespace vellaris
