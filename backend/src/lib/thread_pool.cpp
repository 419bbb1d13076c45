/*
 * Runs queued jobs on a fixed set of threads that share one queue and a stop flag, both guarded by
 * one mutex. Jobs run and are destroyed outside that mutex, so they may call back into the pool.
 */
#include "lib/thread_pool.hpp"

namespace vellaris {

ThreadPool::ThreadPool(std::size_t threads) {
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

ThreadPool::~ThreadPool() {
    stop();
    join();
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopped) {
            m_jobs.push_back(std::move(job));
            m_ready.notify_one();
            return;
        }
    }
    // Destroyed outside the lock: its captures may post or wait in turn.
    job = nullptr;
}

void ThreadPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        dropped.swap(m_jobs);
    }
    m_ready.notify_all();
    dropped.clear();
}

void ThreadPool::join() {
    for (auto& thread : m_threads) {
        // A thread cannot join itself, so a job that calls this skips its own thread.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        }
    }
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
            // An empty queue here means stopped: stop() emptied it and post() adds nothing
            // afterwards.
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // An exception that escapes a job ends the process through std::terminate.
        job();
    }
}

}  // namespace vellaris
