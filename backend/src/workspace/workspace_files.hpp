#pragma once

#include <string>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::workspace {

/// A workspace file's whole text by id, unchanged (a byte-order mark and CRLF
/// line ends stay).
Result<std::string> read_workspace_file_raw(const std::string& id, const std::string& base_dir);

/// The folders still missing before a file can be written at `id`, deepest
/// first, each as the id's own text up to that folder. Creates nothing.
Result<std::vector<std::string>> missing_parent_directories(const std::string& id,
                                                            const std::string& base_dir);

/// Whether anything exists at `path` joined with `name` (links followed).
bool check_file_exists(const std::string& path, const std::string& name);

/// Whether anything exists at `path` (links followed).
bool check_naked_path_file_exists(const std::string& path);

/// The workspace's ignore file, or "" when it does not exist.
Result<std::string> read_vellaris_ignore(const std::string& workspace_path);

/// Writes the workspace's ignore file in place, exactly as given.
Result<void> write_vellaris_ignore(const std::string& workspace_path, const std::string& contents);

}  // namespace vellaris::workspace
