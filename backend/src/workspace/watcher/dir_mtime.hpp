#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "lib/runtime.hpp"

namespace vellaris::workspace {

/// The newest modification time in the folder tree, in whole milliseconds
/// since 1970: every entry counts (folders and the root too), links are not
/// followed, `.git`, `.vscode`, `.github`, `.DS_Store` and `node_modules` are
/// passed over with everything below them, and times before 1970 are skipped.
/// A missing or unreadable folder answers 0; the walk itself never fails.
///
/// Folders are listed by up to `workers` threads: the caller's and helpers
/// started on the runtime's blocking pool, which join when a thread is free.
std::uint64_t newest_modification_millis(Runtime& runtime,
                                         const std::filesystem::path& root,
                                         std::size_t workers);

/// The same walk on the calling thread alone.
std::uint64_t newest_modification_millis(const std::filesystem::path& root);

}  // namespace vellaris::workspace
