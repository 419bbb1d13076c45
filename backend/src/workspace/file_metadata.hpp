#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/file_io.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

/// A point in time as whole seconds since the Unix epoch plus the nanoseconds
/// beyond them; a time before the epoch is {0, 0}.
struct FileTime {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
};

/// What the commands report of a file: its kind, length and times.
struct FileMetadata {
    bool is_directory = false;
    std::uint64_t size = 0;
    FileTime modified;
    /// The birth time; where the file system keeps none, the modification time.
    FileTime created;
};

enum class FollowLinks { Yes, No };

/// A file's times as the system keeps them, in whole seconds since the Unix
/// epoch (negative before it), for callers that must tell those apart.
struct FileStamps {
    std::int64_t modified_seconds = 0;
    /// Only where the file system reports a birth time.
    std::optional<std::int64_t> birth_seconds;
};

/// Reads the times of `path`, links followed; failures answer the system's text.
Result<FileStamps> read_file_stamps(const std::filesystem::path& path);

/// Reads a path's metadata; failures answer the system's error text.
Result<FileMetadata> read_file_metadata(const std::filesystem::path& path,
                                        FollowLinks follow = FollowLinks::Yes);

/// Reads the metadata of `name` inside the open folder `folder`.
Result<FileMetadata>
read_file_metadata_at(int folder, const char* name, FollowLinks follow = FollowLinks::Yes);

/// The metadata of an open file.
Result<FileMetadata> read_file_metadata(int descriptor);

/// Reads a whole regular file into memory, refusing one above `max_bytes`;
/// failures answer the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::uint64_t max_bytes = TEXT_READ_LIMIT);

struct FileContents {
    FileMetadata metadata;  ///< read through the open handle
    std::string bytes;
};

/// Opens a regular file once and reads its metadata and then its whole
/// content, refusing one above `max_bytes`.
Result<FileContents> read_whole_file_with_metadata(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes = TEXT_READ_LIMIT);

/// Whether a read first finishes the cut a killed shorter save left on the
/// file (see lib/cut_journal.hpp). Only a reader of many notes that found the
/// journal empty skips it.
enum class SettleCuts { Yes, No };

/// The same for `path` inside the open folder `folder` (a relative path; an
/// absolute one is taken as it stands).
Result<FileContents> read_whole_file_with_metadata_at(int folder,
                                                      const std::filesystem::path& path,
                                                      std::uint64_t max_bytes = TEXT_READ_LIMIT,
                                                      SettleCuts settle = SettleCuts::Yes);

/// The system's text for a path the system cannot take (it holds a NUL byte,
/// where a C path would end), or an empty string for a usable path.
std::string unusable_path_text(const std::filesystem::path& path);

}  // namespace vellaris::workspace
