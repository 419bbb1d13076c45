#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/result.hpp"

namespace vellaris::windows {

/// A trailing-edge debounce on one thread of its own: `fire` runs once `quiet`
/// has passed since the last `poke`, so a burst of pokes gives one run and
/// pokes further apart give one each. However many pokes come, the thread is
/// the only one. Destroying the timer stops and joins it; a pending run is
/// dropped, and a running one finishes first.
class DebounceTimer {
public:
    /// Starts the thread; a thread that cannot start answers the system's text.
    static Result<std::unique_ptr<DebounceTimer>> start(std::chrono::milliseconds quiet,
                                                        std::function<void()> fire);
    /// From any thread; never waits for a run of `fire`.
    void poke();
    ~DebounceTimer();
    DebounceTimer(const DebounceTimer&) = delete;
    DebounceTimer& operator=(const DebounceTimer&) = delete;

private:
    DebounceTimer(std::chrono::milliseconds quiet, std::function<void()> fire);
    void run();

    std::chrono::milliseconds m_quiet;
    std::function<void()> m_fire;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Both under m_mutex.
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace vellaris::windows
