#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "markdown/notes/extraction.hpp"
#include "workspace/file_records.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

inline constexpr std::string_view FOLDER_OUTSIDE_WORKSPACE_TEXT =
    "folder path must stay within the workspace";
inline constexpr std::string_view FOLDER_EXISTS_TEXT = "folder already exists";

/// A new file or folder's entry and timestamps.
using CreatedEntry = std::pair<FileEntry, FileTimestamps>;

/// A new note and what its text holds.
struct CreatedNote {
    CreatedEntry entry;
    markdown::NoteExtract note;
    std::string category;
    std::string name;
};

/// The last component of a path text, trailing "/" ignored, without the part
/// from its last "." on (a "." only at the start counts as none); none for
/// an empty text, a bare root or a last component "..".
std::optional<std::string> file_stem(std::string_view path);

// Every creator runs its file work on the calling thread (the commands run
// on the blocking pool), never writes over anything, and skips a name that
// another writer took after the probe.

/// A note with the interface's text under the stem of `id`, numbered "{} {}"
/// when taken; recorded in the internal-write registry.
Result<CreatedNote> create_note_with_content(AppContext& app,
                                             const std::string& base_dir,
                                             const std::string& id,
                                             const std::string& markdown,
                                             const std::vector<std::string>& custom_extensions,
                                             const HeadingIndexRefresh& refresh);

/// An empty note at exactly `id`; an existing item there is answered unchanged.
Result<CreatedEntry> create_predefined_note(AppContext& app,
                                            const std::string& base_dir,
                                            const std::string& id,
                                            const HeadingIndexRefresh& refresh);

/// An empty note "Untitled" (or `file_name`, which may name subfolders but
/// never leave `folder`) in `folder`, numbered when taken.
Result<CreatedEntry> create_untitled(const std::string& folder,
                                     const std::string& base_dir,
                                     const std::optional<std::string>& file_name);

/// An empty "Template.md" (numbered) in the workspace's ".templates".
Result<CreatedEntry> create_template(const std::string& workspace);

/// A note with the given bytes in `target_dir` (empty: the workspace
/// folder), named "{stem}.md" or "{stem} ({n}).md".
Result<CreatedNote>
copy_markdown_file_to_workspace(AppContext& app,
                                const std::string& target_dir,
                                const std::vector<std::uint8_t>& content,
                                const std::string& file_name,
                                const std::string& base_dir,
                                const std::vector<std::string>& custom_extensions,
                                const HeadingIndexRefresh& refresh);

/// A folder at exactly `id`, whose parent must exist.
Result<CreatedEntry> create_folder_with_path(const std::string& base_dir, const std::string& id);

/// "New Folder" (or "New Folder {n}") in `folder`.
Result<CreatedEntry> create_new_folder(const std::string& folder, const std::string& base_dir);

/// [FileEntry, FileTimestamps].
ordered_json to_json(const CreatedEntry& created);

/// [FileEntry, FileTimestamps, {links, tasks, tags, category, name,
/// content_stats}, {frontmatter}].
ordered_json created_note_json(const CreatedNote& created);

/// [FileEntry, FileTimestamps, NoteContent, {frontmatter}].
ordered_json copied_note_json(const CreatedNote& created);

}  // namespace vellaris::workspace
