#pragma once

#include <filesystem>
#include <string_view>
#include <type_traits>

#include "lib/result.hpp"
#include "sqlite/statement.hpp"

struct sqlite3;

namespace vellaris::sqlite {

enum class Begin { Deferred, Immediate };

/// Whether SQLite guards the connection with a mutex of its own. A pooled
/// connection is used by one thread at a time and needs none.
enum class ConnectionMutex { Serialized, None };

/// One SQLite connection, owned by one job and closed when dropped. Closing
/// discards a transaction that is still open.
class Connection {
public:
    /// Opens (creating when missing, URI names accepted) and sets the
    /// connection up: defensive mode, busy timeout 5000 ms, foreign keys, WAL,
    /// synchronous FULL, untrusted schema. Runs no schema statement.
    static Result<Connection> open(const std::filesystem::path& path,
                                   ConnectionMutex mutex = ConnectionMutex::Serialized);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    /// Runs a batch of statements, ignoring any rows they give.
    Result<void> execute(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    /// Prepares `sql` and binds `values` to ?1, ?2, ...; the caller steps it.
    template <class... Values>
    Result<Statement> query(std::string_view sql, const Values&... values) {
        auto statement = prepare(sql);
        if (!statement) {
            return statement;
        }
        if (auto bound = statement->bind_all(values...); !bound) {
            return tl::make_unexpected(bound.error());
        }
        return statement;
    }

    /// Prepares, binds and runs one statement to its end.
    template <class... Values>
    Result<void> run(std::string_view sql, const Values&... values) {
        auto statement = query(sql, values...);
        if (!statement) {
            return tl::make_unexpected(statement.error());
        }
        return statement->run();
    }

    /// Whether a transaction is open (SQLite's autocommit flag is off).
    bool in_transaction() const;
    /// Rolls back when still inside a transaction; the rollback's own error is dropped.
    void rollback_if_open();

    sqlite3* handle() const { return m_database; }

private:
    explicit Connection(sqlite3* database) : m_database(database) {}

    tl::unexpected<Error> last_error() const;

    sqlite3* m_database;
};

/// Runs `work` (returning Result<T>) between BEGIN and COMMIT. After a failure
/// inside, or a failed COMMIT, the transaction is rolled back when still open
/// and the first error is the answer.
template <class Work, class R = std::invoke_result_t<Work>>
R in_transaction(Connection& connection, Begin kind, Work work) {
    auto begun =
        connection.execute(kind == Begin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    if (!begun) {
        return tl::make_unexpected(begun.error());
    }
    R result = work();
    if (!result) {
        connection.rollback_if_open();
        return result;
    }
    auto committed = connection.execute("COMMIT");
    if (!committed) {
        connection.rollback_if_open();
        return tl::make_unexpected(committed.error());
    }
    return result;
}

}  // namespace vellaris::sqlite
