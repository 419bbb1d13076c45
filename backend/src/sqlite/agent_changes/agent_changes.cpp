/*
 * Keeps a log of agents' file changes in the agent_changes table, one set of entries per
 * workspace. Recording prunes old entries and inserts the new one; the reading functions share one
 * column list and one row converter, whose positions must agree. The retention window is worked
 * out in agent_change_cut_off for both pruning and listing, so the two use the same edge. Times
 * are passed in by the caller, who can get the present from agent_change_now_ms and its
 * replaceable, process-wide clock.
 */
#include "sqlite/agent_changes/agent_changes.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace vellaris::sqlite {
namespace {

// Null stands for the system clock. Being atomic, it can be swapped on one thread while another
// reads it.
std::atomic<AgentChangeClock> g_clock{nullptr};

// agent_change_from_row reads these columns by position, 0 to 9, so a column added or moved here
// must be changed there too, as must the "column 8" in decode_directories. The trailing space lets
// a WHERE clause follow directly.
constexpr std::string_view SELECT_COLUMNS =
    "SELECT id,chat_id,created_at,kind,path,previous_content,next_content,destination,"
    "created_directories,undone_at FROM agent_changes ";

/// Puts the column's position beside its name in a conversion error
/// ("column `x` …" becomes "column 3 `x` …"), so a bad stored row points at
/// the exact field.
Error at_position(int column, Error error) {
    constexpr std::string_view PREFIX = "column `";
    if (error.message.starts_with(PREFIX)) {
        // PREFIX is 8 characters long, so the insert lands at 7, just before the backtick.
        // Messages with another beginning pass unchanged.
        error.message.insert(PREFIX.size() - 1, fmt::format("{} ", column));
    }
    return error;
}

// The first error sticks: once `error` is set, later calls leave both it and their `out` alone.
// The caller can therefore read all columns in a plain list and check once at the end, and the
// report names the leftmost bad column.
template <class T>
bool read_column(Result<T> value, int column, T& out, std::optional<Error>& error) {
    if (error) {
        return false;
    }
    if (!value) {
        error = at_position(column, std::move(value.error()));
        return false;
    }
    out = std::move(*value);
    return true;
}

// One element that is not a string fails the whole value; nothing is skipped. "[]" is valid and
// gives an empty list.
Result<std::vector<std::string>> decode_directories(std::string_view text) {
    const auto bad = [] {
        return fail("column 8 `created_directories` does not hold a JSON array of strings");
    };
    auto document = parse_json(text);
    if (!document || !document->root.is_array()) {
        return bad();
    }
    std::vector<std::string> directories;
    directories.reserve(document->root.size());
    for (const json& item : document->root) {
        if (!item.is_string()) {
            return bad();
        }
        directories.push_back(item.get<std::string>());
    }
    return directories;
}

Result<AgentChange> agent_change_from_row(const Statement& row) {
    AgentChange change;
    std::optional<Error> error;
    std::optional<std::string> directories;
    read_column(row.text(0), 0, change.id, error);
    read_column(row.text(1), 1, change.chat_id, error);
    read_column(row.integer(2), 2, change.created_at, error);
    read_column(row.text(3), 3, change.kind, error);
    read_column(row.text(4), 4, change.path, error);
    read_column(row.optional_text(5), 5, change.previous_content, error);
    read_column(row.optional_text(6), 6, change.next_content, error);
    read_column(row.optional_text(7), 7, change.destination, error);
    read_column(row.optional_text(8), 8, directories, error);
    read_column(row.optional_integer(9), 9, change.undone_at, error);
    if (error) {
        return tl::make_unexpected(*error);
    }
    // A NULL column leaves the field unset, which is different from a stored "[]": to_json gives
    // null for the first and [] for the second.
    if (directories) {
        auto decoded = decode_directories(*directories);
        if (!decoded) {
            return tl::make_unexpected(decoded.error());
        }
        change.created_directories = std::move(*decoded);
    }
    return change;
}

}  // namespace

ordered_json to_json(const AgentChange& change) {
    // Both arms build an ordered_json because the conditional operator needs one common type.
    const auto or_null = [](const auto& value) {
        return value ? ordered_json(*value) : ordered_json(nullptr);
    };
    ordered_json answer = ordered_json::object();
    answer["id"] = change.id;
    answer["chatId"] = change.chat_id;
    answer["createdAt"] = change.created_at;
    answer["kind"] = change.kind;
    answer["path"] = change.path;
    answer["previousContent"] = or_null(change.previous_content);
    answer["nextContent"] = or_null(change.next_content);
    answer["destination"] = or_null(change.destination);
    answer["createdDirectories"] = or_null(change.created_directories);
    answer["undoneAt"] = or_null(change.undone_at);
    return answer;
}

std::int64_t agent_change_cut_off(std::int64_t created_at) {
    constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
    // The sum is taken on the LOWEST side, where it cannot overflow; subtracting first could, and
    // signed overflow is undefined. A time of 2'592'000'500 gives 500, while LOWEST + 1 gives
    // LOWEST.
    if (created_at < LOWEST + AGENT_CHANGE_RETENTION_MS) {
        return LOWEST;
    }
    return created_at - AGENT_CHANGE_RETENTION_MS;
}

void set_agent_change_clock(AgentChangeClock clock) {
    g_clock.store(clock);
}

Result<std::int64_t> agent_change_now_ms() {
    const AgentChangeClock clock = g_clock.load();
    const auto now = clock != nullptr ? clock() : std::chrono::system_clock::now();
    const auto since_epoch = now.time_since_epoch();
    // Tested before the cast, which truncates toward zero: half a millisecond before 1970 would
    // otherwise pass as 0.
    if (since_epoch.count() < 0) {
        return fail("second time provided was later than self");
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

Result<void> record_agent_change(Connection& connection,
                                 std::string_view workspace_id,
                                 const AgentChange& change) {
    // Serialised before the transaction starts, so the write lock is not held for it. An unset
    // list is stored as NULL.
    std::optional<std::string> directories;
    if (change.created_directories) {
        directories = dump_json(json(*change.created_directories));
    }
    return in_transaction(connection, Begin::Immediate, [&]() -> Result<void> {
        // The cut-off is counted from the change's own time, not from the clock. An entry exactly
        // on the cut-off stays, which matches the >= in list_recent_agent_changes.
        if (auto pruned =
                connection.run("DELETE FROM agent_changes WHERE workspace_id=?1 AND created_at<?2",
                               workspace_id,
                               agent_change_cut_off(change.created_at));
            !pruned) {
            return pruned;
        }
        return connection.run(
            "INSERT INTO agent_changes(workspace_id,id,chat_id,created_at,kind,path,"
            "previous_content,next_content,destination,created_directories,undone_at) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
            workspace_id,
            change.id,
            change.chat_id,
            change.created_at,
            change.kind,
            change.path,
            change.previous_content,
            change.next_content,
            change.destination,
            directories,
            change.undone_at);
    });
}

Result<std::vector<AgentChange>> list_recent_agent_changes(Connection& connection,
                                                           std::string_view workspace_id,
                                                           std::int64_t now_ms,
                                                           std::uint32_t limit) {
    // The minimum is taken unsigned and then widened, so the bound value cannot be negative, which
    // SQLite would read as no limit. A limit of 200 gives 50, and 0 gives no rows.
    const std::int64_t effective = std::min(limit, RECENT_AGENT_CHANGES_CAP);
    auto statement =
        connection.query(std::string(SELECT_COLUMNS) +
                             "WHERE workspace_id=?1 AND undone_at IS NULL AND created_at>=?2 "
                             "ORDER BY created_at DESC LIMIT ?3",
                         workspace_id,
                         agent_change_cut_off(now_ms),
                         effective);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->all_rows(agent_change_from_row);
}

Result<std::optional<AgentChange>>
get_agent_change(Connection& connection, std::string_view workspace_id, std::string_view id) {
    // The workspace is part of the match, so an id that belongs to another workspace is not found.
    auto statement = connection.query(
        std::string(SELECT_COLUMNS) + "WHERE workspace_id=?1 AND id=?2", workspace_id, id);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->first_row(agent_change_from_row);
}

Result<bool> mark_agent_change_undone(Connection& connection,
                                      std::string_view workspace_id,
                                      std::string_view id,
                                      std::int64_t undone_at) {
    // The test for NULL sits in the UPDATE itself, so checking and marking are one step. A second
    // call matches no row and the first undo time stays.
    auto marked = connection.run("UPDATE agent_changes SET undone_at=?3 WHERE workspace_id=?1 "
                                 "AND id=?2 AND undone_at IS NULL",
                                 workspace_id,
                                 id,
                                 undone_at);
    if (!marked) {
        return tl::make_unexpected(marked.error());
    }
    // SQLite counts the rows of the connection's latest finished write, so this must be read
    // before another statement runs on it. An unknown id and an entry already undone both give
    // false.
    return sqlite3_changes(connection.handle()) == 1;
}

}  // namespace vellaris::sqlite
