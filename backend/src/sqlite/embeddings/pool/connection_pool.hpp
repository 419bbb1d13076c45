#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "platform/joinable_thread.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite::embeddings {

/// The limits of every embedding connection pool; tests shorten them.
struct PoolSettings {
    /// Connections open plus being opened.
    std::size_t max_connections = 5;
    /// The longest wait of one borrow.
    std::chrono::milliseconds connection_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
    /// Counted from a connection's opening.
    std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
    std::chrono::milliseconds cleanup_interval{std::chrono::seconds(30)};
    /// The threads that open connections and run the clean-up pass.
    std::size_t worker_threads = 3;
};

/// The connections of one database file: none opened in advance, at most
/// `max_connections`, opened by the pool's own workers on demand, closed
/// once idle or old past the limits.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
    struct Idle;

public:
    /// A connection on loan; it goes back to its pool when dropped.
    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : m_pool(std::move(other.m_pool)), m_connection(std::move(other.m_connection)),
              m_opened_at(other.m_opened_at) {
            // A moved optional keeps its (moved-from) value: empty it, so only one lease returns.
            other.m_connection.reset();
        }
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        Connection& operator*() { return *m_connection; }
        Connection* operator->() { return &*m_connection; }

    private:
        friend class ConnectionPool;
        Lease(std::shared_ptr<ConnectionPool> pool,
              Connection connection,
              std::chrono::steady_clock::time_point opened_at)
            : m_pool(std::move(pool)), m_connection(std::in_place, std::move(connection)),
              m_opened_at(opened_at) {}

        std::shared_ptr<ConnectionPool> m_pool;
        std::optional<Connection> m_connection;  // empty once moved from
        std::chrono::steady_clock::time_point m_opened_at;
    };

    /// Starts the workers; opens nothing. Fails with the system's text when a
    /// worker cannot be started.
    static Result<std::shared_ptr<ConnectionPool>> create(std::filesystem::path path,
                                                          const PoolSettings& settings);

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool();

    /// An idle connection, or a new one, waiting at most the timeout; else
    /// "timed out waiting for connection" and the last open failure.
    Result<Lease> borrow();

    /// Connections open now, on loan or idle (for tests).
    std::size_t open_count();

private:
    using Clock = std::chrono::steady_clock;

    struct Idle {
        Connection connection;
        Clock::time_point opened_at;
        Clock::time_point idle_since;
    };

    ConnectionPool(std::filesystem::path path, const PoolSettings& settings);

    void run_worker();
    void give_back(Connection connection, Clock::time_point opened_at);
    /// Takes the idle connections past either limit out of the pool.
    std::vector<Connection> take_expired(Clock::time_point now);

    const std::filesystem::path m_path;
    const PoolSettings m_settings;

    std::mutex m_mutex;
    std::condition_variable m_available;  // a connection became idle, or an open failed
    std::condition_variable m_work;       // an open was asked for, or the pool stops
    std::list<Idle> m_idle;               // most recently returned at the back
    std::size_t m_total = 0;              // open or being opened
    std::size_t m_open_requests = 0;      // asked for, not yet taken by a worker
    std::size_t m_opening = 0;            // taken by a worker, not finished
    std::size_t m_waiting = 0;            // borrowers waiting
    std::optional<std::string> m_last_open_error;
    bool m_stopping = false;
    std::vector<platform::JoinableThread> m_workers;
};

}  // namespace vellaris::sqlite::embeddings
