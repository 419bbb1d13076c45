#include "sqlite/connection.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <sqlite3.h>

namespace vellaris::sqlite {
namespace {

// synchronous=FULL: with NORMAL a power cut can lose commits we already
// answered. trusted_schema=OFF and defensive mode keep a crafted file from
// running functions or rewriting its own schema through us.
constexpr std::string_view CONNECTION_SETUP = "PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON; "
                                              "PRAGMA synchronous=FULL; PRAGMA trusted_schema=OFF;";
constexpr auto BUSY_TIMEOUT = std::chrono::milliseconds(5000);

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
    // Turning a new file to WAL needs its exclusive lock, and SQLite refuses at
    // once, without the busy handler, where waiting could deadlock: two
    // connections switching the same new file at the same moment. The switch is
    // tried again for as long as the busy timeout would have waited.
    const auto deadline = std::chrono::steady_clock::now() + BUSY_TIMEOUT;
    for (auto pause = std::chrono::milliseconds(1);;
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        auto wal = connection.execute("PRAGMA journal_mode=WAL");
        if (wal) {
            break;
        }
        if ((sqlite3_errcode(database) & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            return tl::make_unexpected(wal.error());
        }
        std::this_thread::sleep_for(pause);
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
