#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "lib/thread_pool.hpp"

namespace vellaris::sqlite::search {

/// The threads that read and match notes for searches: a pool of their own,
/// no larger than the machine's cores, so a search job (which runs on the
/// runtime's blocking pool) can wait for them without ever waiting on its own
/// pool.
class SearchWorkers {
public:
    /// Zero picks one thread per core.
    explicit SearchWorkers(std::size_t threads = 0);
    ~SearchWorkers();
    SearchWorkers(const SearchWorkers&) = delete;
    SearchWorkers& operator=(const SearchWorkers&) = delete;

    std::size_t size() const { return m_size; }
    ThreadPool& pool() { return m_pool; }

private:
    std::size_t m_size;
    ThreadPool m_pool;
};

/// Tasks of one job on the workers, at most a few per worker queued at a
/// time so a large workspace is never all in memory at once.
class TaskBatch {
public:
    explicit TaskBatch(SearchWorkers& workers);
    /// Waits for every task still queued or running.
    ~TaskBatch();
    TaskBatch(const TaskBatch&) = delete;
    TaskBatch& operator=(const TaskBatch&) = delete;

    /// Queues `task`, first waiting while the batch is full.
    void submit(std::function<void()> task);
    /// Waits until every task has ended; false when one was dropped unrun
    /// because the workers were stopped.
    bool wait();

private:
    void finish(bool ran);

    SearchWorkers& m_workers;
    std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_in_flight = 0;
    bool m_dropped = false;
};

}  // namespace vellaris::sqlite::search
