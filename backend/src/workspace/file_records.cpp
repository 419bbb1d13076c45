/*
 * Builds the records that describe workspace items and turns them into JSON answers.
 * read_file_entry and load_file_entry differ only in where the metadata is read; both hand it to
 * file_entry_of, which derives the category, the relative id and the name and returns the entry
 * with its timestamps. The to_json overloads for note metadata and frontmatter come in pairs,
 * where the copying one delegates to the moving one so that the field list exists once. Keys
 * appear in the JSON in the order they are added.
 */
#include "workspace/file_records.hpp"

#include "lib/text.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/category.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

// The last component as a path parser sees it: trailing separators and "."
// pieces do not count; ".." and a bare root have no name.
std::string_view last_component(std::string_view text) {
    // The answer is a view into text, valid only as long as text is, and empty when there is no
    // name; "/w/notes/." gives "notes".
    for (;;) {
        while (text.size() > 1 && text.ends_with('/')) {
            text.remove_suffix(1);
        }
        if (text.size() > 2 && text.ends_with("/.")) {
            text.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name == "." || name == "..") {
        return {};
    }
    return name;
}

// A JSON list of texts, each moved in (the list form of a vector copies them).
ordered_json text_list(std::vector<std::string>&& texts) {
    ordered_json::array_t items;
    items.reserve(texts.size());
    for (std::string& text : texts) {
        items.emplace_back(std::move(text));
    }
    return ordered_json(std::move(items));
}

}  // namespace

// Creation keeps its whole seconds only, while the modification time keeps its nanoseconds too, so
// two saves within one second can still be told apart.
FileTimestamps file_timestamps(std::string id, const FileMetadata& metadata) {
    return {std::move(id),
            metadata.modified.seconds,
            metadata.modified.nanos,
            metadata.size,
            metadata.created.seconds};
}

ordered_json to_json(const FileEntry& entry) {
    return {{"id", entry.id},
            {"name", entry.name},
            {"file_type", entry.file_type},
            {"category", entry.category}};
}

// The rows below are built field by field into reserved room, texts moved
// in: a batch answer holds hundreds of thousands of them, and an initialiser
// list would build (and free) a list for every key and value pair.

ordered_json to_json(const FileTimestamps& timestamps) {
    // object_t is a vector of pairs underneath, so emplace_back appends without looking for an
    // equal key. Each key must therefore be added just once, and the reserved count should match
    // the number of fields to avoid a regrowth.
    ordered_json::object_t fields;
    fields.reserve(5);
    fields.emplace_back("id", timestamps.id);
    fields.emplace_back("modified", timestamps.modified);
    fields.emplace_back("modified_nanos", timestamps.modified_nanos);
    fields.emplace_back("size", timestamps.size);
    fields.emplace_back("created", timestamps.created);
    return ordered_json(std::move(fields));
}

ordered_json to_json(const ContentStatsRow& row) {
    ordered_json::object_t fields;
    fields.reserve(5);
    fields.emplace_back("id", row.id);
    fields.emplace_back("word_count", row.stats.word_count);
    fields.emplace_back("char_count", row.stats.char_count);
    fields.emplace_back("line_count", row.stats.line_count);
    fields.emplace_back("reading_time_secs", row.stats.reading_time_secs);
    return ordered_json(std::move(fields));
}

// Pays for a full copy and leaves the argument untouched; pass an rvalue where the record is no
// longer needed.
ordered_json to_json(const NoteMetadata& metadata) {
    return to_json(NoteMetadata(metadata));
}

// Uses the record up: its texts and lists are moved into the JSON, so the caller must not rely on
// them afterwards.
ordered_json to_json(NoteMetadata&& metadata) {
    ordered_json::object_t tasks;
    tasks.reserve(2);
    tasks.emplace_back("complete", text_list(std::move(metadata.tasks.complete)));
    tasks.emplace_back("incomplete", text_list(std::move(metadata.tasks.incomplete)));
    ordered_json::object_t fields;
    fields.reserve(8);
    fields.emplace_back("id", std::move(metadata.id));
    fields.emplace_back("linked", text_list(std::move(metadata.linked)));
    fields.emplace_back("tags", text_list(std::move(metadata.tags)));
    fields.emplace_back("tasks", std::move(tasks));
    fields.emplace_back("file_type", std::move(metadata.file_type));
    fields.emplace_back("category", std::move(metadata.category));
    fields.emplace_back("type", std::move(metadata.type));
    // A missing content drops the key altogether, whereas an empty text is still written as "".
    if (metadata.content) {
        fields.emplace_back("content", std::move(*metadata.content));
    }
    return ordered_json(std::move(fields));
}

ordered_json to_json(const NoteFrontmatter& frontmatter) {
    return to_json(NoteFrontmatter(frontmatter));
}

ordered_json to_json(NoteFrontmatter&& frontmatter) {
    ordered_json::object_t fields;
    fields.reserve(2);
    fields.emplace_back("id", std::move(frontmatter.id));
    fields.emplace_back("data", std::move(frontmatter.data));
    return ordered_json(std::move(fields));
}

ordered_json to_json(const WorkspaceInfo& info) {
    return {{"name", info.name}, {"uuid", info.uuid}, {"path", info.path}};
}

Result<std::pair<FileEntry, FileTimestamps>> file_entry_of(const std::filesystem::path& path,
                                                           const std::filesystem::path& root,
                                                           const FileMetadata& metadata) {
    std::string category = detect_note_category(path.native(), root.native());
    auto id = strip_workspace_prefix(path, root);
    if (!id) {
        return tl::make_unexpected(id.error());
    }
    const std::string name(last_component(path.native()));
    // A Linux file name may hold any bytes but '/' and NUL, while JSON text must be UTF-8, so a
    // name in another encoding is refused rather than altered.
    if (name.empty() || !is_valid_utf8(name)) {
        return fail("Invalid file name");
    }
    // The id is copied here because the timestamps take the original by move on the next line;
    // both records thus carry the same id.
    FileEntry entry{*id, name, metadata.is_directory ? "directory" : "file", std::move(category)};
    return std::pair{std::move(entry), file_timestamps(std::move(*id), metadata)};
}

Result<std::pair<FileEntry, FileTimestamps>> read_file_entry(const std::filesystem::path& path,
                                                             const std::filesystem::path& root) {
    // Links are followed by default, so a link to a folder is listed as "directory" and a dangling
    // link fails here.
    auto metadata = read_file_metadata(path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    return file_entry_of(path, root, *metadata);
}

Result<std::pair<FileEntry, FileTimestamps>> load_file_entry(Runtime& runtime,
                                                             const std::filesystem::path& path,
                                                             const std::filesystem::path& root) {
    // Only the metadata read is handed to the runtime; the entry itself is put together on the
    // calling thread once the result is back.
    auto metadata = read_file_metadata_blocking(runtime, path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    return file_entry_of(path, root, *metadata);
}

}  // namespace vellaris::workspace
