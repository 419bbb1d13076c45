#include "lib/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "lib/json.hpp"

namespace vellaris {
namespace {

std::size_t default_workers() {
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

// A task's exception ends the task, not the program: one line says which.
void Runtime::run_reporting_panics(std::uint64_t id, const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[vellaris] %s\n", panicked_text(id, error.what()).c_str());
    } catch (...) {
        std::fprintf(
            stderr, "[vellaris] task %llu panicked\n", static_cast<unsigned long long>(id));
    }
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : m_workers(workers == 0 ? default_workers() : workers),
      m_blocking(blocking_threads == 0 ? std::max<std::size_t>(16, 4 * default_workers())
                                       : blocking_threads) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> task) {
    const std::uint64_t id = next_task_id();
    post_counted(m_workers, [id, task = std::move(task)] { run_reporting_panics(id, task); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
    const std::uint64_t id = next_task_id();
    post_counted(m_blocking, [id, task = std::move(task)] { run_reporting_panics(id, task); });
}

void Runtime::spawn_thread(std::function<void()> task) {
    const std::uint64_t id = next_task_id();
    std::lock_guard threads_lock(m_threads_mutex);
    {
        std::lock_guard lock(m_idle_mutex);
        if (m_stopped) {
            return;  // the task is dropped: whatever reply it holds answers "cancelled"
        }
        ++m_pending;
    }
    // Threads that have ended are joined here, so the list stays short.
    std::erase_if(m_threads, [](OwnThread& entry) {
        if (!entry.done->load()) {
            return false;
        }
        entry.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_threads.push_back(OwnThread{std::thread([this, id, task = std::move(task), done]() mutable {
                                      run_reporting_panics(id, task);
                                      task = nullptr;
                                      finish_one();
                                      done->store(true);
                                  }),
                                  done});
}

void Runtime::finish_one() {
    std::lock_guard lock(m_idle_mutex);
    if (--m_pending == 0) {
        m_idle.notify_all();
    }
}

bool Runtime::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_idle_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return m_pending == 0; });
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(m_idle_mutex);
        if (m_stopped) {
            return;
        }
        m_stopped = true;
    }
    // Blocking jobs first: a worker waiting on a dropped one then sees it cancelled.
    m_blocking.stop();
    m_workers.stop();
    m_workers.join();
    m_blocking.join();
    std::vector<OwnThread> threads;
    {
        std::lock_guard lock(m_threads_mutex);
        threads.swap(m_threads);
    }
    for (OwnThread& entry : threads) {
        entry.thread.join();
    }
}

std::string Runtime::panicked_text(std::uint64_t id, std::string_view message) {
    // The message is quoted, as a debug rendering of a string would show it.
    return fmt::format(
        "task {} panicked with message {}", id, dump_json(json(std::string(message))));
}

}  // namespace vellaris
