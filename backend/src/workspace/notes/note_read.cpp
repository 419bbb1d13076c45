/*
 * Turns files on disk into the JSON the editor works with, by two routes. A workspace note passes
 * the path guard, is decoded leniently and extracted, and its id then goes to the heading refresh;
 * a file given by plain path skips the guard and must be valid UTF-8. Failed reads come back as an
 * error before any extraction, except that a fingerprint turns them into no value. The JSON
 * functions only reshape finished results and touch no disk.
 */
#include "workspace/notes/note_read.hpp"

#include <filesystem>

#include "lib/text.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/category.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

}  // namespace

Result<NoteRead> read_and_extract(AppContext& app,
                                  const HeadingIndexRefresh& refresh,
                                  const std::string& base_dir,
                                  const std::string& id,
                                  const std::vector<std::string>& custom_extensions) {
    // Declared outside the job because the job fills it through a reference capture and the
    // category step below reads it. It holds the note's path only once the guard has accepted the
    // id.
    std::filesystem::path path;
    // The guard, the content, then the metadata by path, in one trip to the blocking pool.
    auto file = run_on_blocking_pool<FileContents>(
        app.runtime, [&path, &base_dir, &id]() -> Result<FileContents> {
            // Both reads below use the path this returns, not the raw id, and a refused id ends
            // the job before either of them.
            auto guarded = resolve_workspace_path(base_dir, id);
            if (!guarded) {
                return tl::make_unexpected(guarded.error());
            }
            path = std::move(*guarded);
            auto bytes = read_whole_file(path);
            if (!bytes) {
                return tl::make_unexpected(bytes.error());
            }
            auto metadata = read_file_metadata(path);
            if (!metadata) {
                return tl::make_unexpected(metadata.error());
            }
            return FileContents{*metadata, std::move(*bytes)};
        });
    if (!file) {
        return tl::make_unexpected(file.error());
    }
    // Only the bytes are moved out, so the metadata can still be used afterwards. The extracted
    // text can differ from the file: a stray 0xFF byte arrives as U+FFFD.
    const std::string text = decode_utf8_lossy(std::move(file->bytes));
    const FileMetadata& metadata = file->metadata;
    NoteRead read;
    read.note = markdown::extract_note(text, custom_extensions);
    read.category = detect_note_category(path.native(), base_dir);
    // An empty callback skips the refresh. A failed read has already returned, so it never asks
    // for one.
    if (refresh) {
        refresh(app, base_dir, std::vector<std::string>{id});
    }
    read.timestamps = file_timestamps(id, metadata);
    return read;
}

ordered_json note_content_json(const markdown::NoteExtract& note, const std::string& category) {
    return {{"links", note.links},
            {"tasks", markdown::to_json(note.tasks)},
            {"markdown", note.body},
            {"tags", note.tags},
            {"category", category},
            {"content_stats", markdown::to_json(note.stats)}};
}

ordered_json note_extraction_json(const NoteRead& read) {
    // A note without frontmatter still gets the key, with null as its value, so the second place
    // of the array keeps its shape.
    const ordered_json frontmatter =
        read.note.frontmatter ? ordered_json(*read.note.frontmatter) : ordered_json(nullptr);
    return ordered_json::array({note_content_json(read.note, read.category),
                                ordered_json{{"frontmatter", frontmatter}},
                                to_json(read.timestamps)});
}

Result<FileRead> read_file(const std::string& path) {
    auto metadata = read_file_metadata(path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    // Decided before the content is read, since that read refuses anything but a regular file; a
    // folder is a successful answer here, not an error.
    if (metadata->is_directory) {
        return FileRead{};
    }
    auto contents = read_whole_file_with_metadata(path);
    if (!contents) {
        return tl::make_unexpected(contents.error());
    }
    if (!is_valid_utf8(contents->bytes)) {
        return fail(INVALID_UTF8_TEXT);
    }
    FileRead read;
    // Size and times come from the metadata delivered with the bytes, not from the first lookup,
    // which only served to catch errors and folders. The size counts bytes, so a file holding just
    // "é" gives 2.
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

std::optional<NoteFileFingerprint> note_file_fingerprint(Runtime& runtime,
                                                         const std::filesystem::path& path) {
    const auto metadata = read_file_metadata_blocking(runtime, path);
    if (!metadata || metadata->is_directory) {
        return std::nullopt;
    }
    // Seconds and nanoseconds stay separate: writes at 100 s + 5 ns and 100 s + 9 ns share
    // `modified` and differ only in `modified_nanos`.
    return NoteFileFingerprint{
        metadata->modified.seconds, metadata->modified.nanos, metadata->size};
}

ordered_json to_json(const NoteFileFingerprint& fingerprint) {
    return {{"modified", fingerprint.modified},
            {"modified_nanos", fingerprint.modified_nanos},
            {"size", fingerprint.size}};
}

Result<std::vector<markdown::OutlineHeading>> get_note_outline(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    if (!is_valid_utf8(*bytes)) {
        return fail(INVALID_UTF8_TEXT);
    }
    return markdown::note_outline(*bytes);
}

}  // namespace vellaris::workspace
