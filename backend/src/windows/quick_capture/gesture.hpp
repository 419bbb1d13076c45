#pragma once

#include <atomic>
#include <memory>

#include "lib/app_context.hpp"

namespace vellaris::windows {

/// The double-Ctrl gesture thread's body: runs until the process ends, idling
/// in 250 ms passes while the flag is false.
[[noreturn]] void run_double_modifier_watch_loop(AppContext& app,
                                                 std::shared_ptr<std::atomic<bool>> enabled);

}  // namespace vellaris::windows
