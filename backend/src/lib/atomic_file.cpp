/*
 * Writes files by filling a temporary sibling and renaming it over the target. The sibling shares
 * the target's folder because rename cannot cross file systems.
 */
#include "lib/atomic_file.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "lib/os_error.hpp"

namespace vellaris {
namespace {

// Keeps the temporary names of concurrent calls in one process apart; the process id does so
// between processes.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view content) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const std::filesystem::path temp =
        folder /
        fmt::format(".{}.tmp-{}-{}", file.filename().string(), ::getpid(), g_temp_counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(os_error_text(errno));
    }
    auto written = write_all(fd, content);
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (written && ::fsync(fd) != 0) {
        written = fail(os_error_text(errno));
    }
    // Testing close first means that the descriptor is closed after a failed write too, while the
    // earlier error is kept.
    if (::close(fd) != 0 && written) {
        written = fail(os_error_text(errno));
    }
    if (written && ::rename(temp.c_str(), file.c_str()) != 0) {
        written = fail(os_error_text(errno));
    }
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The rename has already taken effect, so a failure to sync the folder is not reported.
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

}  // namespace vellaris
