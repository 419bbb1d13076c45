/*
 * Maps the workspace-state command names to the functions that do the SQL work. Each argument
 * struct lists external names beside the members they fill, and the command table receives that
 * struct as the argument type of a handler. The handler passes a lambda to with_app_database,
 * which supplies the Connection, and returns what that call gives back. Argument values are not
 * checked here: rules such as number overflow or a forbidden folder move are kept by the called
 * functions. The handlers capture nothing, so they share no state between calls.
 */
#include "sqlite/workspace_state/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/command_support.hpp"
#include "sqlite/workspace_state/clear_workspace_state.hpp"
#include "sqlite/workspace_state/folder_configs.hpp"
#include "sqlite/workspace_state/inbox_sequence.hpp"
#include "sqlite/workspace_state/inline_rewrites.hpp"

namespace vellaris::sqlite {
namespace {

// Shared by the two commands that need nothing beyond the workspace: clearing its state and
// listing its folder rows.
struct WorkspaceArgs {
    std::string workspace_id;
    // The quoted name is what a caller uses and the pointer names the member it fills. Renaming
    // the member is a local change, while changing the string changes the command's interface.
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &WorkspaceArgs::workspace_id));
};

struct EnsureInboxSequenceArgs {
    std::string workspace_id;
    // A floor, not a new value: with 7 stored, a minimum of 5 leaves 7 in place.
    std::int64_t minimum = 0;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &EnsureInboxSequenceArgs::workspace_id),
                        field("minimum", &EnsureInboxSequenceArgs::minimum));
};

struct AllocateInboxSequenceArgs {
    std::string workspace_id;
    // The highest number the caller has seen itself. The answer is one above the larger of this
    // and the stored number, so 4 stored and 9 observed give 10.
    std::int64_t observed_max = 0;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &AllocateInboxSequenceArgs::workspace_id),
                        field("observedMax", &AllocateInboxSequenceArgs::observed_max));
};

struct PutInlineRewriteArgs {
    std::string workspace_id;
    InlineRewrite rewrite;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &PutInlineRewriteArgs::workspace_id),
                        field("rewrite", &PutInlineRewriteArgs::rewrite));
};

struct GetInlineRewriteArgs {
    std::string workspace_id;
    // Looks up by the file, not by the rewrite's own id, which the range update uses instead.
    std::string file_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &GetInlineRewriteArgs::workspace_id),
                        field("fileId", &GetInlineRewriteArgs::file_id));
};

struct UpdateInlineRewriteRangeArgs {
    std::string workspace_id;
    std::string id;
    std::int64_t from = 0;
    std::int64_t to = 0;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &UpdateInlineRewriteRangeArgs::workspace_id),
                        field("id", &UpdateInlineRewriteRangeArgs::id),
                        field("from", &UpdateInlineRewriteRangeArgs::from),
                        field("to", &UpdateInlineRewriteRangeArgs::to));
};

// Both selectors are optional and are tried in order: `id` decides alone when present, and
// `file_id` counts only without it. With neither, the command succeeds and deletes nothing.
struct DeleteInlineRewriteArgs {
    std::string workspace_id;
    std::optional<std::string> id;
    std::optional<std::string> file_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &DeleteInlineRewriteArgs::workspace_id),
                        field("id", &DeleteInlineRewriteArgs::id),
                        field("fileId", &DeleteInlineRewriteArgs::file_id));
};

// Names exactly one row, and serves both reading and deleting it.
struct FolderRowArgs {
    std::string workspace_id;
    std::string id;
    static constexpr auto FIELDS = std::make_tuple(
        field("workspaceId", &FolderRowArgs::workspace_id), field("id", &FolderRowArgs::id));
};

struct PutFolderRowArgs {
    std::string workspace_id;
    FolderConfigRow row;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &PutFolderRowArgs::workspace_id),
                        field("row", &PutFolderRowArgs::row));
};

struct ReplaceFolderRowsArgs {
    std::string workspace_id;
    // The complete new set, not additions: rows missing from it are deleted, and an empty list
    // leaves the workspace with no folder rows.
    std::vector<FolderConfigRow> rows;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ReplaceFolderRowsArgs::workspace_id),
                        field("rows", &ReplaceFolderRowsArgs::rows));
};

// Both ids name the folder itself. Rows below it follow without being listed, so moving "a" to "b"
// also turns "a/x" into "b/x".
struct MoveFolderRowsArgs {
    std::string workspace_id;
    std::string old_id;
    std::string new_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &MoveFolderRowsArgs::workspace_id),
                        field("oldId", &MoveFolderRowsArgs::old_id),
                        field("newId", &MoveFolderRowsArgs::new_id));
};

// Every one of these runs its statements on the blocking pool.
constexpr AsyncOptions READS{.blocking = true};
// Chosen by what a command does to the tables, not by what it answers: allocate_inbox_sequence
// returns a number but also stores it, so it belongs here.
constexpr AsyncOptions WRITES{.blocking = true, .writes = true};

}  // namespace

// In each handler the inner lambda captures `args` by reference, so it must run while the
// handler's arguments are still alive and must not be kept for later.
void register_workspace_state_commands(CommandTable& table) {
    table.add_async<WorkspaceArgs>(
        "clear_workspace_state",
        [](CommandCall& call, const WorkspaceArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return clear_workspace_state(connection, args.workspace_id);
            });
        },
        WRITES);
    table.add_async<EnsureInboxSequenceArgs>(
        "ensure_inbox_sequence",
        [](CommandCall& call, const EnsureInboxSequenceArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return ensure_inbox_sequence(connection, args.workspace_id, args.minimum);
            });
        },
        WRITES);
    table.add_async<AllocateInboxSequenceArgs>(
        "allocate_inbox_sequence",
        [](CommandCall& call, const AllocateInboxSequenceArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                // Repeating this call is not harmless: each success stores the number it answers,
                // so a second call gives a higher one.
                return allocate_inbox_sequence(connection, args.workspace_id, args.observed_max);
            });
        },
        WRITES);
    table.add_async<PutInlineRewriteArgs>(
        "put_inline_rewrite_row",
        [](CommandCall& call, const PutInlineRewriteArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                // Replaces the rewrite the file already has, even when the new one carries a
                // different id.
                return put_inline_rewrite_row(connection, args.workspace_id, args.rewrite);
            });
        },
        WRITES);
    table.add_async<GetInlineRewriteArgs>(
        "get_inline_rewrite_row",
        [](CommandCall& call, const GetInlineRewriteArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                // A file without a rewrite answers an empty optional, not an error.
                return get_inline_rewrite_row(connection, args.workspace_id, args.file_id);
            });
        },
        READS);
    table.add_async<UpdateInlineRewriteRangeArgs>(
        "update_inline_rewrite_row_range",
        [](CommandCall& call, const UpdateInlineRewriteRangeArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                // Changes the two range ends only; the texts, prompt and status of the row stay as
                // they were.
                return update_inline_rewrite_row_range(
                    connection, args.workspace_id, args.id, args.from, args.to);
            });
        },
        WRITES);
    table.add_async<DeleteInlineRewriteArgs>(
        "delete_inline_rewrite_row",
        [](CommandCall& call, const DeleteInlineRewriteArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return delete_inline_rewrite_row(
                    connection, args.workspace_id, args.id, args.file_id);
            });
        },
        WRITES);
    table.add_async<WorkspaceArgs>(
        "list_folder_config_rows",
        [](CommandCall& call, const WorkspaceArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return list_folder_config_rows_sql(connection, args.workspace_id);
            });
        },
        READS);
    table.add_async<FolderRowArgs>(
        "get_folder_config_row",
        [](CommandCall& call, const FolderRowArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return get_folder_config_row(connection, args.workspace_id, args.id);
            });
        },
        READS);
    table.add_async<PutFolderRowArgs>(
        "put_folder_config_row",
        [](CommandCall& call, const PutFolderRowArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return upsert_folder_config_row(connection, args.workspace_id, args.row);
            });
        },
        WRITES);
    table.add_async<FolderRowArgs>(
        "delete_folder_config_row",
        [](CommandCall& call, const FolderRowArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                // Removes the exact id only. Rows of folders below it stay, unlike in a move,
                // which takes them along.
                return delete_folder_config_row(connection, args.workspace_id, args.id);
            });
        },
        WRITES);
    table.add_async<ReplaceFolderRowsArgs>(
        "replace_folder_config_rows",
        [](CommandCall& call, const ReplaceFolderRowsArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return replace_folder_config_rows(connection, args.workspace_id, args.rows);
            });
        },
        WRITES);
    table.add_async<MoveFolderRowsArgs>(
        "move_folder_config_rows",
        [](CommandCall& call, const MoveFolderRowsArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                // A move into the folder's own subtree is refused in there before a transaction is
                // opened.
                return move_folder_config_rows(
                    connection, args.workspace_id, args.old_id, args.new_id);
            });
        },
        WRITES);
}

}  // namespace vellaris::sqlite
