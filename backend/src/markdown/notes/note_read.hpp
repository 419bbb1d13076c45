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

/// Reads the note `id` below `base_dir` (joined as given: reads are not
/// guarded), extracts it and asks for a refresh of its headings. Invalid
/// UTF-8 is decoded with U+FFFD; failures answer the system's error text.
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

/// Reads a text file by path. A folder answers zeros and empty texts; content
/// that is not valid UTF-8 is refused, so a later save cannot alter bytes the
/// reader never saw.
Result<FileRead> read_file(const std::string& path);

ordered_json to_json(const FileRead& read);

}  // namespace vellaris::markdown
