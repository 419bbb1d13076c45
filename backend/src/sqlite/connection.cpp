#include "sqlite/connection.hpp"

#include <utility>

#include <sqlite3.h>

namespace vellaris::sqlite {
namespace {

// synchronous=FULL: with NORMAL a power cut can lose commits we already
// answered. trusted_schema=OFF and defensive mode keep a crafted file from
// running functions or rewriting its own schema through us.
constexpr std::string_view CONNECTION_SETUP = "PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON; "
                                              "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                                              "PRAGMA trusted_schema=OFF;";

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, ConnectionMutex mutex) {
    sqlite3* database = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
    if (mutex == ConnectionMutex::None) {
        flags |= SQLITE_OPEN_NOMUTEX;
    }
    const int opened = sqlite3_open_v2(path.c_str(), &database, flags, nullptr);
    if (opened != SQLITE_OK) {
        std::string message =
            database != nullptr ? sqlite3_errmsg(database) : sqlite3_errstr(opened);
        sqlite3_close_v2(database);
        return fail(std::move(message));
    }
    Connection connection(database);
    if (sqlite3_db_config(database, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
        return connection.last_error();
    }
    auto setup = connection.execute(CONNECTION_SETUP);
    if (!setup) {
        return tl::make_unexpected(setup.error());
    }
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : m_database(std::exchange(other.m_database, nullptr)) {}

Connection::~Connection() {
    sqlite3_close_v2(m_database);
}

tl::unexpected<Error> Connection::last_error() const {
    return fail(sqlite3_errmsg(m_database));
}

Result<void> Connection::execute(std::string_view sql) {
    // sqlite3_exec needs a terminated text; the batches are small.
    const std::string text(sql);
    if (sqlite3_exec(m_database, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return last_error();
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    // Only the program's own fixed statement texts come here: no size check needed.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(
            m_database, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return last_error();
    }
    return Statement(m_database, statement);
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(m_database) == 0;
}

void Connection::rollback_if_open() {
    if (in_transaction()) {
        sqlite3_exec(m_database, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace vellaris::sqlite
