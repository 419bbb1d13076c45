#pragma once

// A plain SQLite connection for tests: no pragmas and no migrations of ours,
// so fixtures are made and checked independently of the code under test.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace vellaris::testing {

class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& path) {
        if (sqlite3_open_v2(
                path.c_str(), &m_database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            throw std::runtime_error("cannot open test database " + path.string());
        }
        sqlite3_busy_timeout(m_database, 5000);
    }
    ~RawDatabase() { sqlite3_close_v2(m_database); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    /// Runs a batch; a failure is a broken fixture and throws.
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error("fixture SQL failed: " + text + "\n" + sql);
        }
    }

    /// The rows of a query, one line per row, columns joined by '|', NULL as "NULL".
    std::string rows(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("query failed: ") + sqlite3_errmsg(m_database));
        }
        std::string out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column > 0) {
                    out += '|';
                }
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                out += text != nullptr ? text : "NULL";
            }
            out += '\n';
        }
        sqlite3_finalize(statement);
        return out;
    }

    sqlite3* handle() { return m_database; }

private:
    sqlite3* m_database = nullptr;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vellaris::testing
