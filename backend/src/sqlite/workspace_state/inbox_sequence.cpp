/*
 * Keeps one highest inbox number for each workspace and hands out the next one. Allocation reads
 * the stored number, lets next_inbox_number pick the value above it and above what the caller
 * observed, and stores the result before answering. Raising the number to a minimum uses the same
 * row but hands nothing out.
 */
#include "sqlite/workspace_state/inbox_sequence.hpp"

#include <algorithm>
#include <limits>

namespace vellaris::sqlite {

Result<std::int64_t> next_inbox_number(std::int64_t stored, std::int64_t observed_max) {
    const std::int64_t highest = std::max(stored, observed_max);
    // Checked before adding: signed overflow is undefined.
    if (highest == std::numeric_limits<std::int64_t>::max()) {
        return fail("Failed to allocate inbox sequence: number overflow");
    }
    return highest + 1;
}

Result<void>
ensure_inbox_sequence(Connection& connection, std::string_view workspace_id, std::int64_t minimum) {
    // MAX with two arguments is SQLite's scalar form: the bare name is the stored value,
    // `excluded` the offered one. With 12 stored, a minimum of 10 changes nothing.
    return connection.run(
        "INSERT INTO inbox_state(workspace_id,max_inbox_number) VALUES(?1,?2)\n"
        "         ON CONFLICT(workspace_id) DO UPDATE SET\n"
        "           max_inbox_number=MAX(max_inbox_number,excluded.max_inbox_number)",
        workspace_id,
        minimum);
}

Result<std::int64_t> allocate_inbox_sequence(Connection& connection,
                                             std::string_view workspace_id,
                                             std::int64_t observed_max) {
    return in_transaction(connection, Begin::Immediate, [&]() -> Result<std::int64_t> {
        auto read = connection.query(
            "SELECT max_inbox_number FROM inbox_state WHERE workspace_id=?1", workspace_id);
        if (!read) {
            return tl::make_unexpected(read.error());
        }
        auto row = read->step();
        if (!row) {
            return tl::make_unexpected(row.error());
        }
        // A workspace without a row counts as 0, so its first number is 1 when nothing higher was
        // observed.
        std::int64_t stored = 0;
        if (*row) {
            auto value = read->integer(0);
            if (!value) {
                return value;
            }
            stored = *value;
        }
        auto next = next_inbox_number(stored, observed_max);
        if (!next) {
            return next;
        }
        // Overwriting without MAX cannot lower the number, since `*next` is above `stored` and the
        // write lock is held from before the read.
        auto written =
            connection.run("INSERT INTO inbox_state(workspace_id,max_inbox_number) VALUES(?1,?2)\n"
                           "         ON CONFLICT(workspace_id) DO UPDATE SET "
                           "max_inbox_number=excluded.max_inbox_number",
                           workspace_id,
                           *next);
        if (!written) {
            return tl::make_unexpected(written.error());
        }
        return next;
    });
}

}  // namespace vellaris::sqlite
