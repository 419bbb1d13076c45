#include "sqlite/workspace_state/commands.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite/command_support.hpp"
#include "sqlite/workspace_state/clear_workspace_state.hpp"
#include "sqlite/workspace_state/folder_configs.hpp"
#include "sqlite/workspace_state/inbox_sequence.hpp"
#include "sqlite/workspace_state/inline_rewrites.hpp"

namespace vellaris::sqlite {
namespace {

using OptionalText = std::optional<std::string>;

Result<ordered_json> clear_workspace_state_command(CommandCall& call) {
    auto args = read_arguments<std::string>(call.args, {"workspaceId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id] = args;
        return null_answer(clear_workspace_state(connection, workspace_id));
    });
}

Result<ordered_json> ensure_inbox_sequence_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::int64_t>(call.args, {"workspaceId", "minimum"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, minimum] = args;
        return null_answer(ensure_inbox_sequence(connection, workspace_id, minimum));
    });
}

Result<ordered_json> allocate_inbox_sequence_command(CommandCall& call) {
    auto args =
        read_arguments<std::string, std::int64_t>(call.args, {"workspaceId", "observedMax"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(
        call, [args = std::move(*args)](Connection& connection) -> Result<ordered_json> {
            const auto& [workspace_id, observed_max] = args;
            auto number = allocate_inbox_sequence(connection, workspace_id, observed_max);
            if (!number) {
                return tl::make_unexpected(number.error());
            }
            return *number;
        });
}

Result<ordered_json> put_inline_rewrite_row_command(CommandCall& call) {
    auto args = read_arguments<std::string, InlineRewrite>(call.args, {"workspaceId", "rewrite"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, rewrite] = args;
        return null_answer(put_inline_rewrite_row(connection, workspace_id, rewrite));
    });
}

Result<ordered_json> get_inline_rewrite_row_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::string>(call.args, {"workspaceId", "fileId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(
        call, [args = std::move(*args)](Connection& connection) -> Result<ordered_json> {
            const auto& [workspace_id, file_id] = args;
            auto rewrite = get_inline_rewrite_row(connection, workspace_id, file_id);
            if (!rewrite) {
                return tl::make_unexpected(rewrite.error());
            }
            return *rewrite ? to_json(**rewrite) : ordered_json(nullptr);
        });
}

Result<ordered_json> update_inline_rewrite_row_range_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::string, std::int64_t, std::int64_t>(
        call.args, {"workspaceId", "id", "from", "to"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, id, from, to] = args;
        return null_answer(update_inline_rewrite_row_range(connection, workspace_id, id, from, to));
    });
}

Result<ordered_json> delete_inline_rewrite_row_command(CommandCall& call) {
    auto args = read_arguments<std::string, OptionalText, OptionalText>(
        call.args, {"workspaceId", "id", "fileId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, id, file_id] = args;
        return null_answer(delete_inline_rewrite_row(connection, workspace_id, id, file_id));
    });
}

Result<ordered_json> list_folder_config_rows_command(CommandCall& call) {
    auto args = read_arguments<std::string>(call.args, {"workspaceId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(
        call, [args = std::move(*args)](Connection& connection) -> Result<ordered_json> {
            const auto& [workspace_id] = args;
            auto rows = list_folder_config_rows_sql(connection, workspace_id);
            if (!rows) {
                return tl::make_unexpected(rows.error());
            }
            ordered_json answer = ordered_json::array();
            for (const FolderConfigRow& row : *rows) {
                answer.push_back(to_json(row));
            }
            return answer;
        });
}

Result<ordered_json> get_folder_config_row_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::string>(call.args, {"workspaceId", "id"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(
        call, [args = std::move(*args)](Connection& connection) -> Result<ordered_json> {
            const auto& [workspace_id, id] = args;
            auto row = get_folder_config_row(connection, workspace_id, id);
            if (!row) {
                return tl::make_unexpected(row.error());
            }
            return *row ? to_json(**row) : ordered_json(nullptr);
        });
}

Result<ordered_json> put_folder_config_row_command(CommandCall& call) {
    auto args = read_arguments<std::string, FolderConfigRow>(call.args, {"workspaceId", "row"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, row] = args;
        return null_answer(upsert_folder_config_row(connection, workspace_id, row));
    });
}

Result<ordered_json> delete_folder_config_row_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::string>(call.args, {"workspaceId", "id"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, id] = args;
        return null_answer(delete_folder_config_row(connection, workspace_id, id));
    });
}

Result<ordered_json> replace_folder_config_rows_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::vector<FolderConfigRow>>(call.args,
                                                                          {"workspaceId", "rows"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, rows] = args;
        return null_answer(replace_folder_config_rows(connection, workspace_id, rows));
    });
}

Result<ordered_json> move_folder_config_rows_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::string, std::string>(
        call.args, {"workspaceId", "oldId", "newId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_blocking(call, [args = std::move(*args)](Connection& connection) {
        const auto& [workspace_id, old_id, new_id] = args;
        return null_answer(move_folder_config_rows(connection, workspace_id, old_id, new_id));
    });
}

}  // namespace

void register_workspace_state_commands(CommandTable& table) {
    table.add_async("clear_workspace_state", clear_workspace_state_command);
    table.add_async("ensure_inbox_sequence", ensure_inbox_sequence_command);
    table.add_async("allocate_inbox_sequence", allocate_inbox_sequence_command);
    table.add_async("put_inline_rewrite_row", put_inline_rewrite_row_command);
    table.add_async("get_inline_rewrite_row", get_inline_rewrite_row_command);
    table.add_async("update_inline_rewrite_row_range", update_inline_rewrite_row_range_command);
    table.add_async("delete_inline_rewrite_row", delete_inline_rewrite_row_command);
    table.add_async("list_folder_config_rows", list_folder_config_rows_command);
    table.add_async("get_folder_config_row", get_folder_config_row_command);
    table.add_async("put_folder_config_row", put_folder_config_row_command);
    table.add_async("delete_folder_config_row", delete_folder_config_row_command);
    table.add_async("replace_folder_config_rows", replace_folder_config_rows_command);
    table.add_async("move_folder_config_rows", move_folder_config_rows_command);
}

}  // namespace vellaris::sqlite
