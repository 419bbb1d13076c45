#pragma once

#include <filesystem>

#include "lib/result.hpp"

namespace vellaris::workspace {

/// Deletes `path` permanently: a folder with everything in it, deepest
/// entries first. Links are never followed: a link at `path` is removed
/// itself, and a folder swapped for a link during the walk is unlinked, never
/// entered. A plain file at `path` is refused ("Not a directory"). Entries
/// removed before a failure stay removed; the failure is the system's text.
Result<void> remove_folder_tree(const std::filesystem::path& path);

/// Deletes one entry permanently without following a link: a folder with
/// everything in it, anything else (a file, a link) alone.
Result<void> remove_entry(const std::filesystem::path& path);

}  // namespace vellaris::workspace
