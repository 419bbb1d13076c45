#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellaris {

/// A fixed set of threads running queued jobs. Stopping drops the jobs that
/// have not started, destroying them at once, so whoever waits on one learns
/// that it was cancelled instead of waiting forever.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Queues `job`; after stop() the job is destroyed unrun.
    void post(std::function<void()> job);

    /// Drops the queued jobs and lets the running ones end.
    void stop();
    /// Waits for every thread; call after stop().
    void join();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vellaris
