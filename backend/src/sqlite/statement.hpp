#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vellaris::sqlite {

/// One prepared statement of a Connection. Values are bound by position from
/// 1; every failure answers SQLite's own message for it, unchanged.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    /// Absent binds SQL NULL.
    Result<void> bind(int index, const std::optional<std::string>& text);
    Result<void> bind(int index, const std::optional<std::int64_t>& value);

    /// Binds `values` to ?1, ?2, ... in order.
    template <class... Values>
    Result<void> bind_all(const Values&... values) {
        [[maybe_unused]] int index = 0;
        Result<void> bound;
        ((bound = bound ? bind(++index, values) : bound), ...);
        return bound;
    }

    /// Steps once: true when a row is ready to read, false when the statement is done.
    Result<bool> step();
    /// Steps until the statement is done, ignoring any rows.
    Result<void> run();
    /// A text column without a copy, valid until the next step or reset.
    Result<std::string_view> text_view(int column) const;

    /// Makes the statement ready to run again and unbinds every value, so
    /// one prepared statement serves many rows. The last step already
    /// answered any failure, so nothing is reported here.
    void reset();

    /// Typed column readers. A stored value of another kind is a conversion
    /// error that names the column, never a silent cast.
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    /// A real number; an integer is read as one too, as SQLite's own numbers mix.
    Result<double> real(int column) const;

    /// Every row, each read by `read_row(statement)` returning Result<T>.
    template <class ReadRow,
              class T = typename std::invoke_result_t<ReadRow, Statement&>::value_type>
    Result<std::vector<T>> all_rows(ReadRow read_row) {
        std::vector<T> rows;
        for (;;) {
            auto more = step();
            if (!more) {
                return tl::make_unexpected(more.error());
            }
            if (!*more) {
                return rows;
            }
            auto row = read_row(*this);
            if (!row) {
                return tl::make_unexpected(row.error());
            }
            rows.push_back(std::move(*row));
        }
    }

    /// The first row, if any, read by `read_row(statement)`.
    template <class ReadRow,
              class T = typename std::invoke_result_t<ReadRow, Statement&>::value_type>
    Result<std::optional<T>> first_row(ReadRow read_row) {
        auto found = step();
        if (!found) {
            return tl::make_unexpected(found.error());
        }
        if (!*found) {
            return std::optional<T>();
        }
        auto row = read_row(*this);
        if (!row) {
            return tl::make_unexpected(row.error());
        }
        return std::optional<T>(std::move(*row));
    }

private:
    friend class Connection;
    Statement(sqlite3* database, sqlite3_stmt* statement)
        : m_database(database), m_statement(statement) {}

    tl::unexpected<Error> last_error() const;
    tl::unexpected<Error> conversion_error(int column, std::string_view expected) const;

    sqlite3* m_database;
    sqlite3_stmt* m_statement;
};

}  // namespace vellaris::sqlite
