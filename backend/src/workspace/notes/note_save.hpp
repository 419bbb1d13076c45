#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "markdown/notes/extraction.hpp"
#include "markdown/notes/note_save_text.hpp"
#include "workspace/file_records.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

inline constexpr std::string_view NOTE_CHANGED_TEXT =
    "the note changed before the operation could be applied";

struct SaveNoteRequest {
    std::string base_dir;
    std::string id;
    std::string markdown;
    std::vector<std::string> custom_extensions;
    /// The text the editor last read; absent: no check.
    std::optional<std::string> expected_current_content;
};

/// What a save wrote, as the editor's answer reports it.
struct SavedNote {
    markdown::NoteExtract note;
    std::string category;
    std::string name;
    std::vector<markdown::RenamedHeading> renamed_headings;
    FileTimestamps timestamps;  ///< `id` exactly as sent
};

/// Writes the note in place after checking it still holds what the editor
/// read, following a renamed heading in its own links, without the watcher
/// reporting the write back; then extracts it and asks for a heading refresh.
/// All of it runs on the calling thread: the command runs on the blocking pool.
Result<SavedNote> save_and_extract(AppContext& app,
                                   const SaveNoteRequest& request,
                                   const HeadingIndexRefresh& refresh);

/// [{links, tasks, tags, category, name, content_stats, markdown,
/// renamed_headings}, {frontmatter}, FileTimestamps].
ordered_json to_json(const SavedNote& saved);

}  // namespace vellaris::workspace
