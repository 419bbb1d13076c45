#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "markdown/notes/extraction.hpp"
#include "markdown/notes/outline.hpp"
#include "workspace/file_records.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

/// A note as the editor reads it.
struct NoteRead {
    markdown::NoteExtract note;
    std::string category;
    FileTimestamps timestamps;
};

/// Reads the note `id` below `base_dir` (an id that leaves the folder, by its
/// spelling or through a link, is refused as the path guard words it),
/// extracts it and hands the id to `refresh` for its headings. Invalid UTF-8
/// is decoded with U+FFFD; a file above the text read limit or one that is
/// not a regular file is refused; other failures answer the system's error text.
Result<NoteRead> read_and_extract(AppContext& app,
                                  const HeadingIndexRefresh& refresh,
                                  const std::string& base_dir,
                                  const std::string& id,
                                  const std::vector<std::string>& custom_extensions);

/// The editor's object for a note: links, tasks, markdown, tags, category, content_stats.
ordered_json note_content_json(const markdown::NoteExtract& note, const std::string& category);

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

/// A note file's modification time and size, by which the editor tells
/// whether it changed.
struct NoteFileFingerprint {
    std::uint64_t modified = 0;
    std::uint32_t modified_nanos = 0;
    std::uint64_t size = 0;
};

/// The fingerprint of a file, or nothing for a folder or anything unreadable.
std::optional<NoteFileFingerprint> note_file_fingerprint(Runtime& runtime,
                                                         const std::filesystem::path& path);

ordered_json to_json(const NoteFileFingerprint& fingerprint);

/// Reads a note strictly as UTF-8 and lists its headings.
Result<std::vector<markdown::OutlineHeading>> get_note_outline(const std::filesystem::path& path);

}  // namespace vellaris::workspace
