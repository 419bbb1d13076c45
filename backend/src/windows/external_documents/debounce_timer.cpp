/*
 * Runs a callback after a quiet time, on a worker thread that lives as long as the timer. Pokes
 * only move a shared deadline under the mutex; the worker sleeps until that deadline, looks again
 * and fires once it has passed. The destructor joins the worker, so the callback must not destroy
 * the timer.
 */
#include "windows/external_documents/debounce_timer.hpp"

#include <system_error>

#include "lib/os_error.hpp"

namespace vellaris::windows {

DebounceTimer::DebounceTimer(std::chrono::milliseconds quiet, std::function<void()> fire)
    : m_quiet(quiet), m_fire(std::move(fire)) {}

Result<std::unique_ptr<DebounceTimer>> DebounceTimer::start(std::chrono::milliseconds quiet,
                                                            std::function<void()> fire) {
    std::unique_ptr<DebounceTimer> timer(new DebounceTimer(quiet, std::move(fire)));
    try {
        timer->m_thread = std::thread([raw = timer.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return fail(os_error_text(error.code().value()));
    }
    return timer;
}

void DebounceTimer::poke() {
    const auto deadline = std::chrono::steady_clock::now() + m_quiet;
    std::lock_guard lock(m_mutex);
    const bool idle = !m_deadline;
    m_deadline = deadline;
    // A waiting thread wakes at its old deadline and finds the new one, so
    // only an idle thread needs waking: a burst costs no wake-ups.
    if (idle) {
        m_changed.notify_one();
    }
}

DebounceTimer::~DebounceTimer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void DebounceTimer::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_deadline) {
            m_changed.wait(lock);
            continue;
        }
        const auto deadline = *m_deadline;
        if (std::chrono::steady_clock::now() < deadline) {
            // With a quiet time of 75 ms, pokes at 0 and 50 make the thread wake at 75, find 125
            // and sleep again.
            m_changed.wait_until(lock, deadline);
            continue;
        }
        // Cleared before the unlock, so a poke during the callback sets a new deadline, which the
        // next pass finds without a wake-up.
        m_deadline.reset();
        lock.unlock();
        m_fire();
        lock.lock();
    }
}

}  // namespace vellaris::windows
