#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::host {

/// Replaces `file` with `content` through a temporary file in the same folder,
/// fsync, rename and a folder fsync: a reader sees the old or the new file, never half of one.
/// Failures answer the operating system's text.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace vellaris::host
