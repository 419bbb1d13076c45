#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "lib/result.hpp"
#include "lib/thread_pool.hpp"

namespace vellaris {

/// The multi-threaded async runtime: worker threads for asynchronous commands,
/// and a separate blocking pool for file and database work.
class Runtime {
public:
    /// Zero picks the defaults: one worker per core, and a larger blocking pool.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Runs `task` on a worker and forgets it. An escaping exception becomes one diagnostic line.
    void spawn(std::function<void()> task);

    /// Runs `task` on the blocking pool and forgets it.
    void spawn_blocking(std::function<void()> task);

    /// Runs `task` on a thread of its own (work that waits for minutes), and
    /// forgets it; shutdown() joins it. After shutdown the task is dropped unrun.
    void spawn_thread(std::function<void()> task);

    /// Runs `job` (returning Result<T>) on the blocking pool and waits for it.
    /// A thrown exception answers "task {} panicked[ with message {}]", a job
    /// dropped at shut-down "task {} was cancelled".
    template <class F, class R = std::invoke_result_t<F>>
    R run_blocking(F job) {
        const std::uint64_t id = next_task_id();
        auto promise = std::make_shared<std::promise<R>>();
        auto answer = promise->get_future();
        // Shared so the queued job stays copyable whatever `job` captures.
        auto shared_job = std::make_shared<F>(std::move(job));
        post_counted(m_blocking, [promise = std::move(promise), id, shared_job] {
            try {
                promise->set_value((*shared_job)());
            } catch (const std::exception& error) {
                promise->set_value(fail(panicked_text(id, error.what())));
            } catch (...) {
                promise->set_value(fail(fmt::format("task {} panicked", id)));
            }
        });
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return fail(fmt::format("task {} was cancelled", id));
        }
    }

    /// Waits until no spawned task is pending or running, at most `timeout`.
    /// Answers whether the runtime became idle.
    bool wait_idle(std::chrono::milliseconds timeout);

    /// Stops both pools: tasks not yet started are dropped.
    void shutdown();

    static std::string panicked_text(std::uint64_t id, std::string_view message);
    static void run_reporting_panics(std::uint64_t id, const std::function<void()>& task);

    /// A fresh task id, for texts that name a task ("task {} was cancelled").
    std::uint64_t next_task_id() { return m_next_id.fetch_add(1, std::memory_order_relaxed); }

private:
    void post_counted(ThreadPool& pool, std::function<void()> handler) {
        {
            std::lock_guard lock(m_idle_mutex);
            ++m_pending;
        }
        // The guard counts the task down whether it ran or was dropped unrun.
        auto done = std::shared_ptr<void>(nullptr, [this](void*) { finish_one(); });
        pool.post([handler = std::move(handler), done = std::move(done)] { handler(); });
    }

    void finish_one();

    struct OwnThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    ThreadPool m_workers;
    ThreadPool m_blocking;
    std::mutex m_threads_mutex;
    std::vector<OwnThread> m_threads;  // guarded by m_threads_mutex
    std::atomic<std::uint64_t> m_next_id{1};
    std::mutex m_idle_mutex;
    std::condition_variable m_idle;
    std::size_t m_pending = 0;
    bool m_stopped = false;
};

}  // namespace vellaris
