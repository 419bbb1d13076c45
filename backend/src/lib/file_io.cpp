#include "lib/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/cut_journal.hpp"
#include "lib/os_error.hpp"

namespace vellaris {
namespace {

std::atomic<unsigned> g_temp_counter{0};

constexpr std::string_view NOT_REGULAR_TEXT = "not a regular file";

struct Opened {
    UniqueFd fd;
    int error_number = 0;  // the open's errno when `fd` is not valid
};

// Opens for reading without waiting on a FIFO and without taking a terminal.
Opened open_read_only(int folder, const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return {UniqueFd(), EINVAL};
    }
    const int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return {UniqueFd(fd), fd >= 0 ? 0 : errno};
}

Opened open_read_only(const std::filesystem::path& path) {
    return open_read_only(AT_FDCWD, path);
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

// Writes, flushes and closes `fd`; the first failure wins.
Result<void> write_and_sync(UniqueFd& fd, std::string_view content) {
    auto written = write_all(fd.get(), content);
    if (written && ::fsync(fd.get()) != 0) {
        written = os_failure(errno);
    }
    auto closed = fd.close();
    if (written && !closed) {
        written = closed;
    }
    return written;
}

// The file a link in `file`'s place finally names (the path itself when it is
// no link), so that a replace writes the link's target and the link stays.
Result<std::filesystem::path> follow_links(const std::filesystem::path& file) {
    constexpr int MAX_LINKS = 40;  // the kernel's own limit for one path
    std::filesystem::path target = file;
    for (int hop = 0; hop < MAX_LINKS; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return target;
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) {
            return os_failure(error.value());
        }
        target = next.is_absolute() ? next : folder_of(target) / next;
    }
    return os_failure(ELOOP);
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

Result<void> UniqueFd::close() {
    if (m_fd < 0) {
        return {};
    }
    const int fd = release();
    // Linux releases the descriptor even when close fails, so no retry.
    if (::close(fd) != 0 && errno != EINTR) {
        return os_failure(errno);
    }
    return {};
}

std::string file_too_large_text(std::uint64_t size) {
    return fmt::format("file is too large to open ({} bytes)", size);
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    Opened opened = open_read_only(path);
    if (!opened.fd.valid()) {
        return os_failure(opened.error_number);
    }
    struct stat info {};
    if (::fstat(opened.fd.get(), &info) != 0) {
        return os_failure(errno);
    }
    if (auto readable = check_readable(info.st_mode); !readable) {
        return tl::make_unexpected(readable.error());
    }
    // No reader sees the half of a shorter overwrite a killed process left.
    finish_interrupted_cut(opened.fd.get());
    return std::move(opened.fd);
}

Result<UniqueFd> open_read_only_at(int folder, const std::filesystem::path& path) {
    Opened opened = open_read_only(folder, path);
    if (!opened.fd.valid()) {
        return os_failure(opened.error_number);
    }
    return std::move(opened.fd);
}

Result<void> check_readable(mode_t mode) {
    if (S_ISDIR(mode)) {
        return os_failure(EISDIR);
    }
    if (!S_ISREG(mode)) {
        return fail(std::string(NOT_REGULAR_TEXT));
    }
    return {};
}

Result<std::string> read_to_end(int fd, std::uint64_t max_bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return os_failure(errno);
    }
    return read_to_end(fd, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)), max_bytes);
}

Result<std::string> read_to_end(int fd, std::uint64_t stated, std::uint64_t max_bytes) {
    const std::uint64_t cap =
        std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() - 1);
    if (stated > cap) {
        return fail(file_too_large_text(stated));
    }
    // One byte beyond the stated size, so that the end shows without growing;
    // a file that grows meanwhile (or states no size, as /proc does) grows the buffer.
    std::string bytes(static_cast<std::size_t>(stated) + 1, '\0');
    std::size_t total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > cap) {
                return fail(file_too_large_text(total));
            }
            const std::uint64_t grown = std::max<std::uint64_t>(2 * total, 64ULL * 1024);
            bytes.resize(static_cast<std::size_t>(std::min(grown, cap + 1)));
        }
        const ssize_t got = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
        // A file read short just at its stated size has ended: no further
        // call to see the end (a file that grew fills the spare byte).
        if (total == stated && total < bytes.size()) {
            break;
        }
    }
    if (total > cap) {
        return fail(file_too_large_text(total));
    }
    bytes.resize(total);
    return bytes;
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes) {
    Opened opened = open_read_only(path);
    if (!opened.fd.valid()) {
        if (opened.error_number == ENOENT) {
            return std::optional<std::string>();
        }
        return os_failure(opened.error_number);
    }
    struct stat info {};
    if (::fstat(opened.fd.get(), &info) != 0) {
        return os_failure(errno);
    }
    if (auto readable = check_readable(info.st_mode); !readable) {
        return tl::make_unexpected(readable.error());
    }
    auto bytes = read_to_end(
        opened.fd.get(), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)), max_bytes);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    return std::optional<std::string>(std::move(*bytes));
}

Result<std::string>
read_file(const std::filesystem::path& path, IfMissing missing, std::uint64_t max_bytes) {
    if (missing == IfMissing::ReadEmpty) {
        auto bytes = read_file_if_present(path, max_bytes);
        if (!bytes) {
            return tl::make_unexpected(bytes.error());
        }
        return std::move(*bytes).value_or(std::string());
    }
    auto fd = open_for_reading(path);
    if (!fd) {
        return tl::make_unexpected(fd.error());
    }
    return read_to_end(fd->get(), max_bytes);
}

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

namespace {

// Writes `content` over the start of `fd` and cuts the rest off.
Result<void> write_from_start(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t count =
            ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        done += static_cast<std::size_t>(count);
    }
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
        return os_failure(errno);
    }
    return {};
}

// The whole present content of `fd`, read from offset 0.
Result<std::string> read_from_start(int fd, off_t size) {
    std::string bytes(static_cast<std::size_t>(std::max<off_t>(size, 0)), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count =
            ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

Result<void> overwrite_in_place(int fd,
                                std::string_view content,
                                std::optional<std::string_view> expected,
                                struct stat* written_status) {
    finish_interrupted_cut(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return os_failure(errno);
    }
    const auto new_size = static_cast<off_t>(content.size());
    if (new_size > status.st_size) {
        // A size limit would stop the write part-way, over the old text.
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(new_size) > limit.rlim_cur) {
            return os_failure(EFBIG);
        }
        // Reserving keeps the size, so a failure here leaves the old text whole;
        // file systems without it go on unreserved.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_size) != 0 && errno != EOPNOTSUPP &&
            errno != ENOSYS && errno != EINTR) {
            return os_failure(errno);
        }
    }
    // Kept to put back when a write, the cut or the flush fails after the
    // first byte was overwritten: otherwise the file would be left mixed. A
    // descriptor opened for writing only has none to keep.
    std::optional<std::string> old_text;
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
        auto read = read_from_start(fd, status.st_size);
        if (!read) {
            return tl::make_unexpected(read.error());
        }
        old_text = std::move(*read);
    }
    if (expected && old_text && *old_text != *expected) {
        return fail(std::string(CONTENT_CHANGED_TEXT));
    }
    // A shorter text is written and then cut: recorded first, so that a kill
    // in between is finished by the next reader, never seen as a mix.
    std::optional<CutRecord> cut;
    if (old_text && content.size() < old_text->size()) {
        auto record = CutRecord::begin(fd, status, *old_text, content);
        if (!record) {
            return tl::make_unexpected(record.error());
        }
        cut.emplace(std::move(*record));
    }
    auto written = write_from_start(fd, content);
    if (written && written_status != nullptr && ::fstat(fd, written_status) != 0) {
        *written_status = {};  // matches no file: the watcher reports the write, loses nothing
    }
    // An acknowledged write survives a power cut.
    if (written && ::fdatasync(fd) != 0) {
        written = os_failure(errno);
    }
    if (!written && old_text && write_from_start(fd, *old_text)) {
        ::fdatasync(fd);
    }
    return written;
}

Result<void> check_still_named(int fd, const std::filesystem::path& path) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        return os_failure(errno);
    }
    if (opened.st_nlink == 0) {
        return fail(std::string(CONTENT_CHANGED_TEXT));
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        return errno == ENOENT ? fail(std::string(CONTENT_CHANGED_TEXT)) : os_failure(errno);
    }
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return fail(std::string(CONTENT_CHANGED_TEXT));
    }
    return {};
}

Result<void> overwrite_named_in_place(int fd,
                                      const std::filesystem::path& path,
                                      std::string_view content,
                                      std::optional<std::string_view> expected,
                                      struct stat* written) {
    auto result = check_still_named(fd, path);
    if (result) {
        result = overwrite_in_place(fd, content, expected, written);
    }
    if (result) {
        result = check_still_named(fd, path);
    }
    return result;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return os_failure(errno);
    }
    if (::fsync(fd.get()) != 0) {
        return os_failure(errno);
    }
    return fd.close();
}

Result<void> create_new_file(const std::filesystem::path& file, std::string_view content) {
    if (file.native().find('\0') != std::string::npos) {
        return os_failure(EINVAL);
    }
    // O_EXCL also refuses a link in the file's place, dangling or not.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return os_failure(errno);
    }
    auto written = write_and_sync(fd, content);
    if (written) {
        written = sync_folder(folder_of(file));
    }
    if (!written) {
        ::unlink(file.c_str());
    }
    return written;
}

Result<void> replace_file_atomically(const std::filesystem::path& link_or_file,
                                     std::string_view content,
                                     LinkInPlace link) {
    if (link_or_file.native().find('\0') != std::string::npos) {
        return os_failure(EINVAL);
    }
    auto resolved = link == LinkInPlace::Follow ? follow_links(link_or_file)
                                                : Result<std::filesystem::path>(link_or_file);
    if (!resolved) {
        return tl::make_unexpected(resolved.error());
    }
    const std::filesystem::path& file = *resolved;
    const std::filesystem::path folder = folder_of(file);
    const std::filesystem::path temp =
        folder /
        fmt::format(".{}.tmp-{}-{}", file.filename().string(), ::getpid(), g_temp_counter++);
    struct stat old {};
    const bool replacing = ::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A file that replaces another starts private and then takes the old
    // file's mode, so its content is never readable more widely than before.
    UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0644));
    if (!fd.valid()) {
        return os_failure(errno);
    }
    Result<void> written;
    if (replacing) {
        struct stat made {};
        // Only a privileged writer may give a file away; anyone else keeps
        // the file as their own, as every editor does.
        const bool failed = ::fstat(fd.get(), &made) != 0 ||
                            ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
                             ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) ||
                            ::fchmod(fd.get(), old.st_mode & 07777) != 0;
        if (failed) {
            written = os_failure(errno);
        }
    }
    if (written) {
        written = write_and_sync(fd, content);
    }
    fd.reset();
    if (written && ::rename(temp.c_str(), file.c_str()) != 0) {
        written = os_failure(errno);
    }
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    return sync_folder(folder);
}

}  // namespace vellaris
