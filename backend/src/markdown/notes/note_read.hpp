#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "markdown/notes/extraction.hpp"
#include "workspace/file_records.hpp"

namespace vellaris::markdown {

/// A note as the editor reads it.
struct NoteRead {
    NoteExtract note;
    std::string category;
    workspace::FileTimestamps timestamps;
};

/// Reads the note `id` below `base_dir` (an id that leaves the folder, by its
/// spelling or through a link, is refused as the path guard words it),
/// extracts it and asks for a refresh of its headings. Invalid UTF-8 is
/// decoded with U+FFFD; a file above the text read limit or one that is not
/// a regular file is refused; other failures answer the system's error text.
Result<NoteRead> read_and_extract(AppContext& app,
                                  const std::string& base_dir,
                                  const std::string& id,
                                  const std::vector<std::string>& custom_extensions);

/// The editor's object for a note: links, tasks, markdown, tags, category, content_stats.
ordered_json note_content_json(const NoteExtract& note, const std::string& category);

/// The three-place answer: [NoteContent, {frontmatter}, FileTimestamps].
ordered_json note_extraction_json(const NoteRead& read);

/// Any text file with its length and times, in whole seconds.
struct FileRead {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::uint64_t created = 0;
    std::string content;
    std::string name;
};

/// Reads a text file by any path (external documents live outside every
/// workspace). A folder answers zeros and empty texts; content that is not
/// valid UTF-8 is refused, so a later save cannot alter bytes the reader never
/// saw; so are files above the text read limit and anything but a regular file.
Result<FileRead> read_file(const std::string& path);

ordered_json to_json(const FileRead& read);

}  // namespace vellaris::markdown
