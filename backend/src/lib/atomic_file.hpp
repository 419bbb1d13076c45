#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris {

/// Writes all of `content` to `fd`, retrying after interruptions.
Result<void> write_all(int fd, std::string_view content);

/// Replaces `file` with `content` through a temporary file in the same folder,
/// fsync, rename and a folder fsync: a reader sees the old or the new file, never half of one.
/// Failures answer the operating system's text.
Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace vellaris
