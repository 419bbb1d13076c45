#include "workspace/chat_backup.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {
namespace {

enum class Exists { Yes, No };

// Yes, no, or the system's text when the question cannot be answered.
Result<Exists> test_exists(const std::filesystem::path& path) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return Exists::Yes;
    }
    if (errno == ENOENT) {
        return Exists::No;
    }
    return fail(os_error_text(errno));
}

std::string write_failure(std::string_view cause) {
    return fmt::format("Failed to write backup file: {}", cause);
}

// Creates the file (never replacing one) and writes every byte, synced; a
// failed write leaves no partial backup behind.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view data) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return fail(os_error_text(errno));
    }
    std::size_t written = 0;
    int error = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(descriptor, data.data() + written, data.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    if (error == 0 && ::fsync(descriptor) != 0) {
        error = errno;
    }
    if (::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(path.c_str());
        return fail(os_error_text(error));
    }
    return {};
}

}  // namespace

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
    if (*workspace_exists == Exists::No) {
        return fail(fmt::format("Workspace path does not exist: {}", workspace_path));
    }
    const std::filesystem::path folder = workspace / ".vellaris" / "backups";
    auto folder_exists = test_exists(folder);
    if (!folder_exists) {
        return tl::make_unexpected(folder_exists.error());
    }
    if (*folder_exists == Exists::No) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return fail(os_error_text(error));
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm local_time{};
    localtime_r(&now, &local_time);
    const std::filesystem::path file = folder / chat_backup_file_name(database_name, local_time);
    if (auto written = write_new_file(file, chat_data); !written) {
        return fail(write_failure(written.error().message));
    }
    return ChatBackupResult{file, folder};
}

}  // namespace vellaris::workspace
