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

}  // namespace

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

ordered_json to_json(const FileTimestamps& timestamps) {
    return {{"id", timestamps.id},
            {"modified", timestamps.modified},
            {"modified_nanos", timestamps.modified_nanos},
            {"size", timestamps.size},
            {"created", timestamps.created}};
}

ordered_json to_json(const ContentStatsRow& row) {
    return {{"id", row.id},
            {"word_count", row.stats.word_count},
            {"char_count", row.stats.char_count},
            {"line_count", row.stats.line_count},
            {"reading_time_secs", row.stats.reading_time_secs}};
}

ordered_json to_json(const NoteMetadata& metadata) {
    return to_json(NoteMetadata(metadata));
}

// Key by key rather than from an initialiser list, which would copy every
// text once more: a batch answer carries whole note bodies.
ordered_json to_json(NoteMetadata&& metadata) {
    ordered_json tasks = ordered_json::object();
    tasks["complete"] = std::move(metadata.tasks.complete);
    tasks["incomplete"] = std::move(metadata.tasks.incomplete);
    ordered_json out = ordered_json::object();
    out["id"] = std::move(metadata.id);
    out["linked"] = std::move(metadata.linked);
    out["tags"] = std::move(metadata.tags);
    out["tasks"] = std::move(tasks);
    out["file_type"] = std::move(metadata.file_type);
    out["category"] = std::move(metadata.category);
    out["type"] = std::move(metadata.type);
    if (metadata.content) {
        out["content"] = std::move(*metadata.content);
    }
    return out;
}

ordered_json to_json(const NoteFrontmatter& frontmatter) {
    return to_json(NoteFrontmatter(frontmatter));
}

ordered_json to_json(NoteFrontmatter&& frontmatter) {
    ordered_json out = ordered_json::object();
    out["id"] = std::move(frontmatter.id);
    out["data"] = std::move(frontmatter.data);
    return out;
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
    if (name.empty() || !is_valid_utf8(name)) {
        return fail("Invalid file name");
    }
    FileEntry entry{*id, name, metadata.is_directory ? "directory" : "file", std::move(category)};
    return std::pair{std::move(entry), file_timestamps(std::move(*id), metadata)};
}

Result<std::pair<FileEntry, FileTimestamps>> read_file_entry(const std::filesystem::path& path,
                                                             const std::filesystem::path& root) {
    auto metadata = read_file_metadata(path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    return file_entry_of(path, root, *metadata);
}

Result<std::pair<FileEntry, FileTimestamps>> load_file_entry(Runtime& runtime,
                                                             const std::filesystem::path& path,
                                                             const std::filesystem::path& root) {
    auto metadata = read_file_metadata_blocking(runtime, path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    return file_entry_of(path, root, *metadata);
}

}  // namespace vellaris::workspace
