/*
 * Stores folder configuration rows, keyed by workspace and id, and re-keys them when a folder
 * moves. Reads turn each result row into a FolderConfigRow through one shared reader, and single
 * writes go through one upsert statement. A move first checks the two ids, then lists the rows,
 * plans the new keys in memory and writes them. Replacing and moving each run in a single
 * immediate transaction, and an error returned by any step ends the work and becomes the call's
 * answer.
 */
#include "sqlite/workspace_state/folder_configs.hpp"

namespace vellaris::sqlite {
namespace {

// The conflict target needs a unique key on (workspace_id,id). `excluded` is the row that could
// not be inserted, so only the configuration text of the existing row changes.
constexpr std::string_view UPSERT_ROW =
    "INSERT INTO folder_configs(workspace_id,id,config_json) VALUES(?1,?2,?3)\n"
    "         ON CONFLICT(workspace_id,id) DO UPDATE SET config_json=excluded.config_json";
constexpr std::string_view DELETE_ROW =
    "DELETE FROM folder_configs WHERE workspace_id=?1 AND id=?2";

// Reads by position, so each SELECT that uses it must list id first and config_json second. A
// column of another kind ends the read with an error.
Result<FolderConfigRow> row_from(const Statement& statement) {
    auto id = statement.text(0);
    if (!id) {
        return tl::make_unexpected(id.error());
    }
    auto config = statement.text(1);
    if (!config) {
        return tl::make_unexpected(config.error());
    }
    return FolderConfigRow{std::move(*id), std::move(*config)};
}

}  // namespace

ordered_json to_json(const FolderConfigRow& row) {
    return {{"id", row.id}, {"config", row.config}};
}

// Only the leading `old_id` is replaced. Moving "a" to "b" turns "a/x" into "b" plus "/x", because
// the cut at old_id.size() leaves the separator at the start of the rest.
std::vector<FolderRowMove> plan_folder_move(const std::vector<FolderConfigRow>& rows,
                                            std::string_view old_id,
                                            std::string_view new_id) {
    const char separator = old_id.find('\\') != std::string_view::npos ? '\\' : '/';
    std::string prefix(old_id);
    // Without the separator at the end, moving "a" would also take along an unrelated folder such
    // as "ab".
    prefix += separator;
    std::vector<FolderRowMove> moves;
    for (const FolderConfigRow& row : rows) {
        if (row.id == old_id) {
            moves.push_back({row.id, std::string(new_id), row.config});
        } else if (row.id.starts_with(prefix)) {
            // The rest keeps its own separators, whatever they are.
            moves.push_back(
                {row.id, std::string(new_id) + row.id.substr(old_id.size()), row.config});
        }
    }
    return moves;
}

Result<void> check_folder_move(std::string_view old_id, std::string_view new_id) {
    // Both separators are tried, whichever one `old_id` uses. Equal ids pass, and so does "a" to
    // "ab", since the byte after the prefix is no separator.
    for (const char separator : {'/', '\\'}) {
        // The size test comes first, as it keeps the index old_id.size() inside `new_id`.
        if (new_id.size() > old_id.size() && new_id.starts_with(old_id) &&
            new_id[old_id.size()] == separator) {
            return fail("cannot move a folder into itself");
        }
    }
    return {};
}

Result<std::vector<FolderConfigRow>> list_folder_config_rows_sql(Connection& connection,
                                                                 std::string_view workspace_id) {
    auto statement = connection.query("SELECT id,config_json FROM folder_configs\n"
                                      "             WHERE workspace_id=?1 ORDER BY id",
                                      workspace_id);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->all_rows(row_from);
}

Result<std::optional<FolderConfigRow>>
get_folder_config_row(Connection& connection, std::string_view workspace_id, std::string_view id) {
    auto statement = connection.query(
        "SELECT id,config_json FROM folder_configs WHERE workspace_id=?1 AND id=?2",
        workspace_id,
        id);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    // No matching row gives an empty optional; only a failed step or an unreadable column gives an
    // error.
    return statement->first_row(row_from);
}

Result<void> upsert_folder_config_row(Connection& connection,
                                      std::string_view workspace_id,
                                      const FolderConfigRow& row) {
    return connection.run(UPSERT_ROW, workspace_id, row.id, row.config);
}

Result<void> delete_folder_config_row(Connection& connection,
                                      std::string_view workspace_id,
                                      std::string_view id) {
    return connection.run(DELETE_ROW, workspace_id, id);
}

Result<void> replace_folder_config_rows(Connection& connection,
                                        std::string_view workspace_id,
                                        const std::vector<FolderConfigRow>& rows) {
    // The delete and the inserts share one transaction, so a failed insert does not cost the
    // workspace its former rows.
    return in_transaction(connection, Begin::Immediate, [&]() -> Result<void> {
        if (auto cleared =
                connection.run("DELETE FROM folder_configs WHERE workspace_id=?1", workspace_id);
            !cleared) {
            return cleared;
        }
        // Upserting rather than inserting lets the list repeat an id: the later entry overwrites
        // the earlier one instead of failing.
        for (const FolderConfigRow& row : rows) {
            if (auto written = upsert_folder_config_row(connection, workspace_id, row); !written) {
                return written;
            }
        }
        return {};
    });
}

Result<void> move_folder_config_rows(Connection& connection,
                                     std::string_view workspace_id,
                                     std::string_view old_id,
                                     std::string_view new_id) {
    if (auto allowed = check_folder_move(old_id, new_id); !allowed) {
        return allowed;
    }
    return in_transaction(connection, Begin::Immediate, [&]() -> Result<void> {
        // Read under the write lock: a row written by another call between a
        // read and the lock would otherwise be left behind by the move.
        auto rows = list_folder_config_rows_sql(connection, workspace_id);
        if (!rows) {
            return tl::make_unexpected(rows.error());
        }
        for (const FolderRowMove& move : plan_folder_move(*rows, old_id, new_id)) {
            if (auto deleted = connection.run(DELETE_ROW, workspace_id, move.old_id); !deleted) {
                return deleted;
            }
            if (auto written = upsert_folder_config_row(
                    connection, workspace_id, FolderConfigRow{move.new_id, move.config});
                !written) {
                return written;
            }
        }
        return {};
    });
}

}  // namespace vellaris::sqlite
