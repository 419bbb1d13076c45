#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::workspace {

/// Where a chat backup went.
struct ChatBackupResult {
    std::filesystem::path path;
    std::filesystem::path vellaris_folder_path;  ///< the backups folder itself
};

/// The backup file name for `database_name` at `local_time`:
/// "{name}-%Y-%m-%d %H-%M.json".
std::string chat_backup_file_name(std::string_view database_name, const std::tm& local_time);

/// Writes `chat_data` unchanged into ".vellaris/backups" of the workspace as a
/// new file named after the database and the local minute. A name already
/// taken is refused, so an earlier backup is never overwritten.
Result<ChatBackupResult> backup_chat_database(std::string_view workspace_path,
                                              std::string_view chat_data,
                                              std::string_view database_name);

}  // namespace vellaris::workspace
