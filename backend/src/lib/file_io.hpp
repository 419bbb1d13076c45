#pragma once

// The one way the back end reads and writes whole files. Reads take regular
// files only (a device or a FIFO could never end, or never start) under a size
// limit; writes never leave half a file behind: a new file appears whole or
// not at all, a replaced one is the old or the new one, never a mix. The one
// exception, an overwrite in place, fails before its first byte wherever the
// system lets it.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "lib/result.hpp"

namespace vellaris {

/// An open file descriptor, closed when this goes away.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);
    /// Closes now and answers the system's text when close reports a failure
    /// (on some file systems the last write error only shows here).
    Result<void> close();

private:
    int m_fd = -1;
};

inline constexpr std::uint64_t NO_SIZE_LIMIT = std::numeric_limits<std::uint64_t>::max();
/// The most a note or other text read takes into memory.
inline constexpr std::uint64_t TEXT_READ_LIMIT = 64ULL * 1024 * 1024;

enum class IfMissing { Fail, ReadEmpty };

/// "file is too large to open ({size} bytes)".
std::string file_too_large_text(std::uint64_t size);

/// Opens a file for reading: a regular file, not a folder ("Is a directory"),
/// device, FIFO or socket ("not a regular file"). Opening never waits on a
/// FIFO. Failures answer the system's text.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);

/// Opens `path` for reading as open_for_reading does, a relative path inside
/// the open folder `folder` (AT_FDCWD: the working folder), but checks nothing
/// of what it opened: for callers that read its status themselves and pass
/// the mode to check_readable.
Result<UniqueFd> open_read_only_at(int folder, const std::filesystem::path& path);

/// What open_for_reading answers for a file of `mode`: "Is a directory" for a
/// folder, "not a regular file" for a device, FIFO or socket.
Result<void> check_readable(mode_t mode);

/// Reads an open file from its current offset to its end. More than
/// `max_bytes` answers file_too_large_text without reading the rest.
Result<std::string> read_to_end(int fd, std::uint64_t max_bytes);

/// read_to_end for a file whose status was just read, `stated` its size then:
/// a file that still has that size is read in one call.
Result<std::string> read_to_end(int fd, std::uint64_t stated, std::uint64_t max_bytes);

/// Reads a whole regular file under `max_bytes`; a missing file is an error
/// or an empty text, as `missing` says.
Result<std::string>
read_file(const std::filesystem::path& path, IfMissing missing, std::uint64_t max_bytes);

/// Reads a whole regular file, or nothing when it does not exist.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes);

/// Writes all of `content` to `fd`, retrying after interruptions.
Result<void> write_all(int fd, std::string_view content);

/// Replaces the content of the open file `fd` (opened for writing, without
/// O_TRUNC) in place, failing before the first byte is overwritten wherever it
/// can: a size limit is checked and the space reserved first, then the text is
/// written from the start, the rest cut off and the data flushed before it
/// answers. The file keeps its inode, birth time, mode and links, so a watcher
/// sees one modification (a temporary file and a rename would show as a rename
/// from an unknown name). Failures answer the system's text. With `expected`,
/// a file that no longer holds it (another program wrote it since it was
/// checked) is left alone and answers CONTENT_CHANGED_TEXT; the text is
/// compared right before the first byte is overwritten. `written`, when
/// given, receives the file's status right after the text is written, before
/// the flush: read any later, it may already show another program's write.
/// A shorter text is recorded in the cut journal (lib/cut_journal.hpp) before
/// the write, where the descriptor can read the old text.
Result<void> overwrite_in_place(int fd,
                                std::string_view content,
                                std::optional<std::string_view> expected = std::nullopt,
                                struct stat* written = nullptr);

inline constexpr std::string_view CONTENT_CHANGED_TEXT =
    "the file changed before it could be overwritten";

/// Whether `path` (links followed) still names the open file `fd`. A file
/// renamed over it or the file moved away since it was opened answers
/// CONTENT_CHANGED_TEXT: a write through `fd` no longer reaches the path,
/// and must not be reported as saved. Other failures answer the system's text.
Result<void> check_still_named(int fd, const std::filesystem::path& path);

/// `overwrite_in_place` through `fd` while `path` names it, checked before
/// the write and after it (the write cannot lock the name).
Result<void> overwrite_named_in_place(int fd,
                                      const std::filesystem::path& path,
                                      std::string_view content,
                                      std::optional<std::string_view> expected = std::nullopt,
                                      struct stat* written = nullptr);

/// Flushes a folder's entries (a created or renamed name) to the disk.
Result<void> sync_folder(const std::filesystem::path& folder);

/// Creates `file`, which must not exist yet (a link in its place counts as
/// existing), writes `content` and flushes the file and its folder. On any
/// failure the partial file is removed again.
Result<void> create_new_file(const std::filesystem::path& file, std::string_view content);

/// What a replace does with a symbolic link in the file's place.
enum class LinkInPlace {
    /// Its final target is replaced (the temporary file sits next to it) and the link stays.
    Follow,
    /// The link itself is replaced by the new file; its target is left alone.
    Replace,
};

/// Replaces `file` with `content` through a temporary file in the same
/// folder: the temporary file gets the old file's mode and owner, is flushed,
/// renamed over the old one, and the folder is flushed. A reader sees the old
/// or the new file, never half of one. A failed folder flush is reported even
/// though the new content is in place. Failures answer the system's text.
Result<void> replace_file_atomically(const std::filesystem::path& file,
                                     std::string_view content,
                                     LinkInPlace link = LinkInPlace::Follow);

}  // namespace vellaris
