#include "workspace/file_metadata.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"

namespace vellaris::workspace {
namespace {

FileTime to_file_time(const struct statx_timestamp& stamp) {
    if (stamp.tv_sec < 0) {
        return {};
    }
    return {static_cast<std::uint64_t>(stamp.tv_sec), stamp.tv_nsec};
}

FileMetadata to_metadata(const struct statx& info) {
    FileMetadata metadata;
    metadata.is_directory = S_ISDIR(info.stx_mode);
    metadata.size = info.stx_size;
    metadata.modified = to_file_time(info.stx_mtime);
    // Some file systems (and older kernels) keep no birth time.
    metadata.created =
        (info.stx_mask & STATX_BTIME) != 0 ? to_file_time(info.stx_btime) : metadata.modified;
    return metadata;
}

constexpr unsigned int WANTED = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

std::string unusable_path_text(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return os_error_text(EINVAL);
    }
    return {};
}

Result<FileMetadata> read_file_metadata(const std::filesystem::path& path, FollowLinks follow) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    struct statx info {};
    const int flags = AT_STATX_SYNC_AS_STAT | (follow == FollowLinks::No ? AT_SYMLINK_NOFOLLOW : 0);
    if (statx(AT_FDCWD, path.c_str(), flags, WANTED, &info) != 0) {
        return fail(os_error_text(errno));
    }
    return to_metadata(info);
}

Result<FileMetadata> read_file_metadata(int descriptor) {
    struct statx info {};
    if (statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, WANTED, &info) != 0) {
        return fail(os_error_text(errno));
    }
    return to_metadata(info);
}

Result<FileContents> read_whole_file_with_metadata(const std::filesystem::path& path) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    // O_NONBLOCK so that a FIFO without a writer cannot hold the thread at open().
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return fail(os_error_text(errno));
    }
    FileContents contents;
    auto metadata = read_file_metadata(descriptor);
    if (!metadata) {
        ::close(descriptor);
        return tl::make_unexpected(metadata.error());
    }
    contents.metadata = *metadata;
    std::string& bytes = contents.bytes;
    if (!metadata->is_directory && metadata->size > 0) {
        bytes.reserve(static_cast<std::size_t>(metadata->size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(descriptor);
            return fail(os_error_text(error));
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return contents;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto contents = read_whole_file_with_metadata(path);
    if (!contents) {
        return tl::make_unexpected(contents.error());
    }
    return std::move(contents->bytes);
}

}  // namespace vellaris::workspace
