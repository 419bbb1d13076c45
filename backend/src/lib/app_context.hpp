#pragma once

#include <filesystem>

#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "lib/state_registry.hpp"

namespace vellaris {

/// What every command handler can reach: the managed state, the runtime,
/// the event sink and the application data folder. One per process.
struct AppContext {
    StateRegistry& states;
    Runtime& runtime;
    EventSink& events;
    std::filesystem::path data_dir;
};

}  // namespace vellaris
