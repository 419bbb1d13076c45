/*
 * Reads the status of files through statx and turns it into the plain records the commands use,
 * and loads whole files together with that status. The status reads by path first refuse text with
 * a NUL byte, while the folder and descriptor forms go straight to the system call. The whole-file
 * reads all end in read_whole_file_with_metadata_at, which opens once and takes status and bytes
 * from that one descriptor, so a rename in between cannot pair one file's metadata with another
 * file's content. System errors come back as text in the Result.
 */
#include "workspace/file_metadata.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "lib/cut_journal.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace vellaris::workspace {
namespace {

FileTime to_file_time(const struct statx_timestamp& stamp) {
    // The seconds are stored unsigned, so -1 would wrap to a huge future time; such a stamp
    // becomes {0, 0} instead.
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
    // c_str() ends at the first NUL, so "a\0b" would reach the system as "a" and name another
    // file.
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

Result<FileStamps> read_file_stamps(const std::filesystem::path& path) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, WANTED, &info) != 0) {
        return fail(os_error_text(errno));
    }
    // Signed seconds go through as they are: a file from one second before the epoch keeps -1
    // here, where to_file_time would give 0.
    FileStamps stamps;
    stamps.modified_seconds = info.stx_mtime.tv_sec;
    if ((info.stx_mask & STATX_BTIME) != 0) {
        stamps.birth_seconds = info.stx_btime.tv_sec;
    }
    return stamps;
}

Result<FileMetadata> read_file_metadata_at(int folder, const char* name, FollowLinks follow) {
    struct statx info {};
    const int flags = AT_STATX_SYNC_AS_STAT | (follow == FollowLinks::No ? AT_SYMLINK_NOFOLLOW : 0);
    if (statx(folder, name, flags, WANTED, &info) != 0) {
        return fail(os_error_text(errno));
    }
    return to_metadata(info);
}

Result<FileMetadata> read_file_metadata(int descriptor) {
    struct statx info {};
    // With AT_EMPTY_PATH the empty name means the descriptor itself, so the answer holds even
    // after the file was renamed or unlinked.
    if (statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, WANTED, &info) != 0) {
        return fail(os_error_text(errno));
    }
    return to_metadata(info);
}

Result<FileContents> read_whole_file_with_metadata(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes) {
    // AT_FDCWD resolves a relative path against the working directory; settle stays at its
    // default, so an interrupted cut is finished first.
    return read_whole_file_with_metadata_at(AT_FDCWD, path, max_bytes);
}

// One status read serves the checks, the metadata and the size to read.
Result<FileContents> read_whole_file_with_metadata_at(int folder,
                                                      const std::filesystem::path& path,
                                                      std::uint64_t max_bytes,
                                                      SettleCuts settle) {
    auto descriptor = open_read_only_at(folder, path);
    if (!descriptor) {
        return tl::make_unexpected(descriptor.error());
    }
    // Before the status read: a finished cut changes the size to read.
    if (settle == SettleCuts::Yes) {
        finish_interrupted_cut(descriptor->get());
    }
    struct statx info {};
    if (statx(descriptor->get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, WANTED, &info) != 0) {
        return fail(os_error_text(errno));
    }
    if (auto readable = check_readable(info.stx_mode); !readable) {
        return tl::make_unexpected(readable.error());
    }
    auto bytes = read_to_end(descriptor->get(), info.stx_size, max_bytes);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    return FileContents{to_metadata(info), std::move(*bytes)};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto contents = read_whole_file_with_metadata(path, max_bytes);
    if (!contents) {
        return tl::make_unexpected(contents.error());
    }
    // bytes is a member of a local, not a local itself, so without the move the whole content
    // would be copied.
    return std::move(contents->bytes);
}

}  // namespace vellaris::workspace
