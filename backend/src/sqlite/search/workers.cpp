/*
 * Runs search tasks on a dedicated thread pool and limits how many one job has outstanding. A
 * batch counts a task in when it is submitted and out when its closure is destroyed, and both
 * submitting and waiting block on that count.
 */
#include "sqlite/search/workers.hpp"

#include <algorithm>
#include <memory>
#include <thread>

namespace vellaris::sqlite::search {
namespace {

std::size_t pick_size(std::size_t threads) {
    if (threads != 0) {
        return threads;
    }
    // hardware_concurrency may return 0 when the core count is unknown, hence the floor of one.
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

SearchWorkers::SearchWorkers(std::size_t threads) : m_size(pick_size(threads)), m_pool(m_size) {}

SearchWorkers::~SearchWorkers() {
    m_pool.stop();
    m_pool.join();
}

// With 8 workers, 24 tasks may be queued or running before submit blocks.
TaskBatch::TaskBatch(SearchWorkers& workers) : m_workers(workers), m_limit(workers.size() * 3) {}

TaskBatch::~TaskBatch() {
    wait();
}

void TaskBatch::submit(std::function<void()> task) {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_in_flight < m_limit; });
        ++m_in_flight;
    }
    // The guard ends the task's count whether it ran or the pool dropped it.
    auto ran = std::make_shared<bool>(false);
    auto guard = std::shared_ptr<void>(nullptr, [this, ran](void*) { finish(*ran); });
    m_workers.pool().post([task = std::move(task), ran, guard = std::move(guard)] {
        task();
        *ran = true;
    });
}

bool TaskBatch::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_in_flight == 0; });
    return !m_dropped;
}

void TaskBatch::finish(bool ran) {
    std::lock_guard lock(m_mutex);
    --m_in_flight;
    m_dropped = m_dropped || !ran;
    // Submitters and waiters share this condition variable, so all are woken to recheck their own
    // condition.
    m_changed.notify_all();
}

}  // namespace vellaris::sqlite::search
