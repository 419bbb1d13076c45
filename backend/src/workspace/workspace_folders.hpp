#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "lib/uuid_text.hpp"
#include "workspace/file_records.hpp"

namespace vellaris::workspace {

/// The lines a new .gitignore receives, joined by "\n" without a final one.
inline constexpr std::string_view GIT_IGNORE_DEFAULTS =
    "/.attachments\n/DS_Store\n/node_modules\n/.templates\n/.files";

using vellaris::new_uuid_v4;

/// Makes the folder `path`/`name` (its parent must exist, it must not) with
/// its "Daily" folder inside.
Result<WorkspaceInfo> create_workspace(const std::string& name, const std::string& path);

/// Adopts the existing folder `path`, giving it a "Daily" folder when nothing
/// of that name is there yet.
Result<WorkspaceInfo> create_workspace_existing_dir(const std::string& name,
                                                    const std::string& path);

/// Removes the folder `path` with everything in it, permanently; false on any failure.
bool delete_workspace(const std::string& path);

bool check_workspace_exists(const std::string& path);
bool check_directory_exists(const std::string& path);

/// One step over a .gitignore text from `position`: the next line (split at
/// "\n", one "\r" before it dropped, no empty line after a final "\n") that is
/// not exactly "/.vellaris"; none when the text is used up.
std::optional<std::string> next_git_ignore_line(std::string_view text, std::size_t& position);

/// Writes the default .gitignore when there is none, else drops its
/// "/.vellaris" lines (rewriting with "\n" line ends, no final one, only when
/// that changes the text).
Result<bool> create_git_ignore_file(const std::string& path);

/// The .gitignore's text; an empty file is created when it is missing.
Result<std::string> read_git_ignore(const std::string& path);

/// Writes `content` as the whole .gitignore and answers it as read back.
Result<std::string> update_git_ignore(const std::string& path, const std::string& content);

/// Removes ".git" (a folder with its content; a file or link alone) and then
/// the .gitignore, permanently; false, with a line on standard error, when a
/// removal fails.
bool delete_git_folder(const std::string& path);

/// Writes `content` as the whole file, in place: created when missing, else
/// overwritten from the start and cut to size (never truncated first), and
/// flushed before it answers.
Result<void> write_file_in_place(const std::filesystem::path& file, std::string_view content);

/// Reads a whole file as UTF-8 text: "stream did not contain valid UTF-8"
/// for other bytes, else the system's text.
Result<std::string> read_text_file(const std::filesystem::path& file);

}  // namespace vellaris::workspace
