/*
 * Wraps one prepared SQLite statement: values are bound, the statement is stepped, and columns of
 * the current row are read. Reads check the stored type first instead of letting SQLite convert
 * silently, so a mismatch becomes an error naming the column. The object finalizes its statement
 * but only borrows the database handle, which it needs for error messages. Before a statement is
 * run again with new values, it must be reset.
 */
#include "sqlite/statement.hpp"

#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace vellaris::sqlite {
namespace {

std::string_view kind_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "an integer";
    case SQLITE_FLOAT:
        return "a real number";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "a blob";
    default:
        return "NULL";
    }
}

}  // namespace

// The source is left with a null statement, which sqlite3_finalize ignores, so the handle is
// finalized once.
Statement::Statement(Statement&& other) noexcept
    : m_database(other.m_database), m_statement(std::exchange(other.m_statement, nullptr)) {}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

// SQLite keeps only the message of the connection's latest call, so this must run before any other
// call on that connection.
tl::unexpected<Error> Statement::last_error() const {
    return fail(sqlite3_errmsg(m_database));
}

// Gives, for example, "column `byte_size` holds text, expected an integer".
tl::unexpected<Error> Statement::conversion_error(int column, std::string_view expected) const {
    const char* name = sqlite3_column_name(m_statement, column);
    return fail(fmt::format("column `{}` holds {}, expected {}",
                            name != nullptr ? name : "?",
                            kind_name(sqlite3_column_type(m_statement, column)),
                            expected));
}

// Parameter indexes start at 1, while column indexes in the readers start at 0.
Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT copies: the caller's buffer may go before the step.
    if (sqlite3_bind_text64(
            m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        return last_error();
    }
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK) {
        return last_error();
    }
    return {};
}

Result<void> Statement::bind(int index, double value) {
    if (sqlite3_bind_double(m_statement, index, value) != SQLITE_OK) {
        return last_error();
    }
    return {};
}

// An empty optional binds SQL NULL; an optional holding an empty string still binds text.
Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
    if (text) {
        // The explicit view selects the text overload; a std::string converts equally well to a
        // view and to an optional, which would be ambiguous.
        return bind(index, std::string_view(*text));
    }
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK) {
        return last_error();
    }
    return {};
}

Result<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
    if (value) {
        return bind(index, *value);
    }
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK) {
        return last_error();
    }
    return {};
}

// True means a row is ready to read, false that the statement has finished. Any other code, a busy
// database included, is an error.
Result<bool> Statement::step() {
    switch (sqlite3_step(m_statement)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        return last_error();
    }
}

// Steps to the end and discards any rows.
Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return tl::make_unexpected(row.error());
        }
        if (!*row) {
            return {};
        }
    }
}

// sqlite3_reset leaves the bound values in place, so they are cleared separately; a parameter not
// bound again is then NULL rather than its old value. The code from sqlite3_reset only repeats a
// failure that step has already reported.
void Statement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

// The view points into SQLite's own memory and ends with the next step, reset or destruction of
// the statement; use text() for a copy that outlives them.
Result<std::string_view> Statement::text_view(int column) const {
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT) {
        return conversion_error(column, "text");
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // Asked after sqlite3_column_text, so the length belongs to the UTF-8 form just fetched.
    const int length = sqlite3_column_bytes(m_statement, column);
    return std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(length));
}

Result<std::string> Statement::text(int column) const {
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT) {
        return conversion_error(column, "text");
    }
    // Bytes, not the C string: a text may hold a NUL.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column));
    return std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) {
        return std::optional<std::string>();
    }
    auto value = text(column);
    if (!value) {
        // Replaces the error from text() so that the message says NULL is allowed too.
        return conversion_error(column, "text or NULL");
    }
    return std::optional<std::string>(std::move(*value));
}

// No coercion: a stored 3.0 or the text "3" is refused.
Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(m_statement, column) != SQLITE_INTEGER) {
        return conversion_error(column, "an integer");
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(m_statement, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) {
        return std::optional<std::int64_t>();
    }
    if (sqlite3_column_type(m_statement, column) != SQLITE_INTEGER) {
        return conversion_error(column, "an integer or NULL");
    }
    return std::optional<std::int64_t>(sqlite3_column_int64(m_statement, column));
}

Result<double> Statement::real(int column) const {
    const int type = sqlite3_column_type(m_statement, column);
    // Integers are accepted as well, so a stored 3 reads as 3.0.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        return conversion_error(column, "a real number");
    }
    return sqlite3_column_double(m_statement, column);
}

}  // namespace vellaris::sqlite
