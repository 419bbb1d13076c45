#include "sqlite/embeddings/pool/connection_pool.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vellaris::sqlite::embeddings {
namespace {

// Opening runs SQLite's open and the pragmas; the sanitizers' frames are large.
constexpr std::size_t WORKER_STACK_BYTES = std::size_t{1024} * 1024;

// A file that cannot be opened is tried again after this pause, so a
// waiting borrower does not spin the workers.
constexpr auto OPEN_RETRY_PAUSE = std::chrono::milliseconds(100);

constexpr std::string_view POOLED_MMAP_PRAGMA = "PRAGMA mmap_size=1073741824";

/// A vector search reads every stored vector of the workspace: through a
/// mapping of the file rather than a copy of each page into SQLite's cache,
/// which more than halves the time of the nearest-neighbour statement.
Result<Connection> open_mapped(const std::filesystem::path& path) {
    auto opened = Connection::open(path, ConnectionMutex::None);
    if (opened) {
        // Only a speed-up: a connection that cannot map reads as before.
        (void)opened->execute(POOLED_MMAP_PRAGMA);
    }
    return opened;
}

}  // namespace

ConnectionPool::Lease::~Lease() {
    if (m_connection) {
        m_pool->give_back(std::move(*m_connection), m_opened_at);
    }
}

ConnectionPool::ConnectionPool(std::filesystem::path path, const PoolSettings& settings)
    : m_path(std::move(path)), m_settings(settings) {}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::create(std::filesystem::path path,
                                                               const PoolSettings& settings) {
    std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(path), settings));
    for (std::size_t i = 0; i < settings.worker_threads; ++i) {
        auto worker = platform::JoinableThread::start(WORKER_STACK_BYTES,
                                                      [raw = pool.get()] { raw->run_worker(); });
        if (!worker) {
            return tl::make_unexpected(worker.error());
        }
        pool->m_workers.push_back(std::move(*worker));
    }
    return pool;
}

ConnectionPool::~ConnectionPool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
}

Result<ConnectionPool::Lease> ConnectionPool::borrow() {
    const auto deadline = Clock::now() + m_settings.connection_timeout;
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    for (;;) {
        if (!m_idle.empty()) {
            Idle idle = std::move(m_idle.back());
            m_idle.pop_back();
            --m_waiting;
            return Lease(shared_from_this(), std::move(idle.connection), idle.opened_at);
        }
        // One open in flight per waiting borrower, within the limit.
        if (m_total < m_settings.max_connections && m_open_requests + m_opening < m_waiting) {
            ++m_total;
            ++m_open_requests;
            m_work.notify_one();
        }
        if (m_available.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty()) {
            --m_waiting;
            std::string cause = "timed out waiting for connection";
            if (m_last_open_error) {
                cause += ": " + *m_last_open_error;
            }
            return fail(fmt::format("Failed to get connection from pool: {}", cause));
        }
    }
}

void ConnectionPool::give_back(Connection connection, Clock::time_point opened_at) {
    // A borrower that stopped inside a transaction must not hand it on: the
    // next one's BEGIN would fail for good.
    connection.rollback_if_open();
    {
        const std::lock_guard lock(m_mutex);
        m_idle.push_back(Idle{std::move(connection), opened_at, Clock::now()});
    }
    m_available.notify_one();
}

std::vector<Connection> ConnectionPool::take_expired(Clock::time_point now) {
    std::vector<Connection> expired;
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        if (now - it->idle_since >= m_settings.idle_timeout ||
            now - it->opened_at >= m_settings.max_lifetime) {
            expired.push_back(std::move(it->connection));
            it = m_idle.erase(it);
            --m_total;
        } else {
            ++it;
        }
    }
    return expired;
}

void ConnectionPool::run_worker() {
    auto next_cleanup = Clock::now() + m_settings.cleanup_interval;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_open_requests > 0) {
            --m_open_requests;
            ++m_opening;
            lock.unlock();
            auto opened = open_mapped(m_path);
            const auto opened_at = Clock::now();
            lock.lock();
            --m_opening;
            if (opened) {
                m_idle.push_back(Idle{std::move(*opened), opened_at, opened_at});
                m_available.notify_one();
                continue;
            }
            --m_total;
            m_last_open_error = opened.error().message;
            // Waiting borrowers ask again after the pause.
            m_work.wait_for(lock, OPEN_RETRY_PAUSE, [this] { return m_stopping; });
            m_available.notify_all();
            continue;
        }
        const auto now = Clock::now();
        if (now >= next_cleanup) {
            next_cleanup = now + m_settings.cleanup_interval;
            auto expired = take_expired(now);
            if (!expired.empty()) {
                // Closing may wait on the file: never under the lock.
                lock.unlock();
                expired.clear();
                lock.lock();
            }
            continue;
        }
        m_work.wait_until(lock, next_cleanup);
    }
}

std::size_t ConnectionPool::open_count() {
    const std::lock_guard lock(m_mutex);
    return m_total - m_open_requests - m_opening;
}

}  // namespace vellaris::sqlite::embeddings
