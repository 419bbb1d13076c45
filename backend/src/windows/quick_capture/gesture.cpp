#include "windows/quick_capture/gesture.hpp"

#include <chrono>
#include <thread>

namespace vellaris::windows {

void run_double_modifier_watch_loop(AppContext& /*app*/,
                                    std::shared_ptr<std::atomic<bool>> enabled) {
    using namespace std::chrono_literals;
    for (;;) {
        // Ctrl-key polling and the gesture event arrive with quick capture;
        // until then an enabled loop idles like a disabled one.
        (void)enabled->load(std::memory_order_relaxed);
        std::this_thread::sleep_for(250ms);
    }
}

}  // namespace vellaris::windows
