/*
 * Writes chat data to a time-stamped file in the workspace's backups folder. The steps run from
 * checks to changes: the name, the workspace and the resolved folder are checked before a
 * directory or file is created.
 */
#include "workspace/chat_backup.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

// An enum rather than a bool, so that testing the Result (was it answered?) is not confused with
// the answer inside it.
enum class Exists { Yes, No };

// Yes, no, or the system's text when the question cannot be answered.
Result<Exists> test_exists(const std::filesystem::path& path) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    struct stat info {};
    // stat follows links, so a link whose target is gone counts as No.
    if (::stat(path.c_str(), &info) == 0) {
        return Exists::Yes;
    }
    // Only ENOENT means No. Other errors, such as a denied permission, leave the question open and
    // are returned as failures.
    if (errno == ENOENT) {
        return Exists::No;
    }
    return fail(os_error_text(errno));
}

std::string write_failure(std::string_view cause) {
    return fmt::format("Failed to write backup file: {}", cause);
}

}  // namespace

// The name "chat" at 14:07 on 5 March 2024 gives "chat-2024-03-05 14-07.json". The time uses a
// hyphen in place of a colon.
std::string chat_backup_file_name(std::string_view database_name, const std::tm& local_time) {
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M", &local_time);
    return fmt::format("{}-{}.json", database_name, std::string_view(stamp, length));
}

Result<ChatBackupResult> backup_chat_database(std::string_view workspace_path,
                                              std::string_view chat_data,
                                              std::string_view database_name) {
    // The name becomes part of a path: a separator in it would place the
    // backup somewhere else.
    if (database_name.find('/') != std::string_view::npos ||
        database_name.find('\0') != std::string_view::npos) {
        return fail(write_failure("the database name must be a plain file name"));
    }
    const std::filesystem::path workspace(workspace_path);
    auto workspace_exists = test_exists(workspace);
    if (!workspace_exists) {
        return tl::make_unexpected(workspace_exists.error());
    }
    // Must come before create_directories, which would otherwise create the missing workspace
    // along with the backups folder.
    if (*workspace_exists == Exists::No) {
        return fail(fmt::format("Workspace path does not exist: {}", workspace_path));
    }
    // ".vellaris" or its "backups" may be links: the backup goes where they
    // lead only while that stays inside the workspace.
    auto folder = resolve_workspace_path(workspace, ".vellaris/backups");
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    auto folder_exists = test_exists(*folder);
    if (!folder_exists) {
        return tl::make_unexpected(folder_exists.error());
    }
    if (*folder_exists == Exists::No) {
        std::error_code error;
        std::filesystem::create_directories(*folder, error);
        if (error) {
            return fail(os_error_text(error));
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm local_time{};
    // Fills a local buffer, unlike localtime, whose shared result another thread could overwrite.
    localtime_r(&now, &local_time);
    const std::filesystem::path file = *folder / chat_backup_file_name(database_name, local_time);
    // The stamp stops at the minute, so a second backup of the same database within one minute
    // fails here.
    if (auto written = create_new_file(file, chat_data); !written) {
        return fail(write_failure(written.error().message));
    }
    return ChatBackupResult{file, *folder};
}

}  // namespace vellaris::workspace
