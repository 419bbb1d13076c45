#pragma once

// The file-system steps shared by the commands that move, copy, store and
// import items: the name split, the probe for a free name, and a rename and
// a copy that never replace anything that exists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::workspace {

/// A file name split at its last dot.
struct FileNameParts {
    std::string stem;
    /// None when the name has no dot, when its only dot is its first
    /// character (".gitignore"), or for "..".
    std::optional<std::string> extension;
};

FileNameParts split_file_name(std::string_view name);

/// The last component of a path text; none for a root, "." or "..".
std::optional<std::string> last_path_name(std::string_view path);

/// Whether anything exists under `path`, following links: a dangling link
/// counts as missing. A failure other than "not found" answers its text.
Result<bool> path_exists(const std::filesystem::path& path);

/// What a command does when a probe cannot tell whether a name is taken.
enum class ProbeFailure { CountsAsFree, Fails };

/// The first of `folder / name(0)`, `folder / name(1)`, … under which nothing
/// exists. `name(0)` is the plain name; each Part numbers the rest its own way.
Result<std::filesystem::path> first_free_path(const std::filesystem::path& folder,
                                              const std::function<std::string(std::uint64_t)>& name,
                                              ProbeFailure on_failure);

/// Renames `from` to `to` without ever replacing an item at `to` (that
/// answers "File exists (os error 17)"). A rename that only changes the
/// letter case of the same file on a case-folding file system renames.
Result<void> rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

/// Copies the content of the file `from` (links followed) into a new file
/// `to` with the same permission bits; an item already at `to` is never
/// replaced. A failed copy removes its partial file.
Result<void> copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to);

/// Creates the folder `path`, which must not exist yet.
Result<void> create_new_folder(const std::filesystem::path& path);

}  // namespace vellaris::workspace
