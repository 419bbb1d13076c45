#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// One folder's display settings as the interface stores them: `config` is
/// JSON text kept and given back byte for byte, never parsed here.
struct FolderConfigRow {
    std::string id;  // the folder's path relative to the workspace, as received
    std::string config;
    static constexpr std::string_view NAME = "FolderConfigRow";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(field("id", &FolderConfigRow::id),
                                                   field("config", &FolderConfigRow::config));
};

ordered_json to_json(const FolderConfigRow& row);

/// Where one row goes in a folder move.
struct FolderRowMove {
    std::string old_id;
    std::string new_id;
    std::string config;
};

/// Pure: the rows that moving `old_id` to `new_id` takes along, in the order
/// of `rows`. Ids are stored text, not paths: the separator is a backslash
/// when `old_id` holds one, else a slash, and bytes compare exactly.
std::vector<FolderRowMove> plan_folder_move(const std::vector<FolderConfigRow>& rows,
                                            std::string_view old_id,
                                            std::string_view new_id);

/// Pure: refuses a move of a folder to a place below itself ("a" to "a/b"),
/// which would otherwise drop the folder's own row.
Result<void> check_folder_move(std::string_view old_id, std::string_view new_id);

/// The workspace's rows in ascending order of id.
Result<std::vector<FolderConfigRow>> list_folder_config_rows_sql(Connection& connection,
                                                                 std::string_view workspace_id);

Result<std::optional<FolderConfigRow>>
get_folder_config_row(Connection& connection, std::string_view workspace_id, std::string_view id);

/// Adds the row, or gives an existing id the new configuration text.
Result<void> upsert_folder_config_row(Connection& connection,
                                      std::string_view workspace_id,
                                      const FolderConfigRow& row);

Result<void> delete_folder_config_row(Connection& connection,
                                      std::string_view workspace_id,
                                      std::string_view id);

/// Leaves the workspace with exactly `rows` (a later equal id wins).
Result<void> replace_folder_config_rows(Connection& connection,
                                        std::string_view workspace_id,
                                        const std::vector<FolderConfigRow>& rows);

/// Re-keys the folder's row and the rows of every folder below it.
Result<void> move_folder_config_rows(Connection& connection,
                                     std::string_view workspace_id,
                                     std::string_view old_id,
                                     std::string_view new_id);

}  // namespace vellaris::sqlite
