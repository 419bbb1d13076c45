/*
 * Reads notes and plain files from disk and shapes the results as JSON. A note is loaded on the
 * blocking pool, decoded leniently, split into its parts and given a category and timestamps, and
 * its headings are queued for a refresh on the way. A plain file is read on the calling thread and
 * must be valid UTF-8, so bytes that pass as a note can fail as a file.
 */
#include "markdown/notes/note_read.hpp"

#include <filesystem>

#include "markdown/notes/heading_refresh.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/category.hpp"
#include "workspace/text.hpp"

namespace vellaris::markdown {
namespace {

constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

}  // namespace

Result<NoteRead> read_and_extract(AppContext& app,
                                  const std::string& base_dir,
                                  const std::string& id,
                                  const std::vector<std::string>& custom_extensions) {
    const std::filesystem::path path = std::filesystem::path(base_dir) / id;
    // The content first, then the metadata by path, in one trip to the blocking pool.
    auto file = workspace::run_on_blocking_pool<workspace::FileContents>(
        app.runtime, [path]() -> Result<workspace::FileContents> {
            auto bytes = workspace::read_whole_file(path);
            if (!bytes) {
                return tl::make_unexpected(bytes.error());
            }
            auto metadata = workspace::read_file_metadata(path);
            if (!metadata) {
                return tl::make_unexpected(metadata.error());
            }
            return workspace::FileContents{*metadata, std::move(*bytes)};
        });
    if (!file) {
        return tl::make_unexpected(file.error());
    }
    const std::string text = workspace::decode_utf8_lossy(std::move(file->bytes));
    const workspace::FileMetadata& metadata = file->metadata;
    NoteRead read;
    read.note = extract_note(text, custom_extensions);
    read.category = workspace::detect_note_category(path.native(), base_dir);
    // Reached only once the file has been read, so a failed read schedules nothing. The list names
    // this one note, because passing no list would cover the whole workspace.
    schedule_heading_index_refresh(app, base_dir, std::vector<std::string>{id});
    read.timestamps = workspace::file_timestamps(id, metadata);
    return read;
}

ordered_json note_content_json(const NoteExtract& note, const std::string& category) {
    return {{"links", note.links},
            {"tasks", workspace::to_json(note.tasks)},
            {"markdown", note.body},
            {"tags", note.tags},
            {"category", category},
            {"content_stats", workspace::to_json(note.stats)}};
}

ordered_json note_extraction_json(const NoteRead& read) {
    const ordered_json frontmatter =
        read.note.frontmatter ? ordered_json(*read.note.frontmatter) : ordered_json(nullptr);
    // The three parts carry no names and are told apart by position: content, frontmatter,
    // timestamps. Without frontmatter the second is still there, holding null.
    return ordered_json::array({note_content_json(read.note, read.category),
                                ordered_json{{"frontmatter", frontmatter}},
                                workspace::to_json(read.timestamps)});
}

Result<FileRead> read_file(const std::string& path) {
    auto metadata = workspace::read_file_metadata(path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    // A directory counts as success and returns a FileRead with no field filled in, not even the
    // name.
    if (metadata->is_directory) {
        return FileRead{};
    }
    // This fetches metadata again along with the bytes; the size and times below come from here,
    // not from the directory check above.
    auto contents = workspace::read_whole_file_with_metadata(path);
    if (!contents) {
        return tl::make_unexpected(contents.error());
    }
    if (!workspace::is_valid_utf8(contents->bytes)) {
        return fail(INVALID_UTF8_TEXT);
    }
    FileRead read;
    read.size = contents->metadata.size;
    read.modified = contents->metadata.modified.seconds;
    read.created = contents->metadata.created.seconds;
    read.content = std::move(contents->bytes);
    read.name = std::filesystem::path(path).filename().native();
    return read;
}

ordered_json to_json(const FileRead& read) {
    return {{"size", read.size},
            {"modified", read.modified},
            {"created", read.created},
            {"content", read.content},
            {"name", read.name}};
}

}  // namespace vellaris::markdown
