#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::workspace {

inline constexpr std::string_view PATH_OUTSIDE_WORKSPACE_TEXT =
    "path must stay within the workspace";
inline constexpr std::string_view PATH_RESOLVES_OUTSIDE_TEXT =
    "path resolves outside the workspace";
inline constexpr std::string_view NO_EXISTING_ANCESTOR_TEXT =
    "path has no existing workspace ancestor";

/// The spelling half of `resolve_workspace_path`, without the disk: an
/// empty or absolute id, a ".." component, a leading "." component, a
/// Windows drive or backslash-rooted form and a NUL byte are refused with
/// PATH_OUTSIDE_WORKSPACE_TEXT.
Result<void> check_workspace_id_spelling(std::string_view id);

/// Joins a note id to the workspace folder, refusing ids that leave it by
/// their spelling or through a symbolic link inside the workspace. The answer
/// is the root as given joined with the id as given, never canonicalised.
Result<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root,
                                                     std::string_view id);

/// The id of `path`: the rest after `root`, compared component by component.
Result<std::string> strip_workspace_prefix(const std::filesystem::path& path,
                                           const std::filesystem::path& root);

/// strip_workspace_prefix on the paths' texts, with no path objects made.
Result<std::string> strip_workspace_prefix_text(std::string_view path, std::string_view root);

/// The workspace folder as a path when it exists (a file passes too).
Result<std::filesystem::path> require_workspace_path(std::string_view workspace_path);

}  // namespace vellaris::workspace
