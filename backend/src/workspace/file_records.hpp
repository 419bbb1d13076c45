#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "markdown/notes/content_stats.hpp"
#include "markdown/notes/extraction.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {

/// One file or folder of a workspace.
struct FileEntry {
    std::string id;  ///< relative to the workspace folder
    std::string name;
    std::string file_type;  ///< "directory" or "file"
    std::string category;
};

/// A file's times and size, by which changed files are told apart.
struct FileTimestamps {
    std::string id;
    std::uint64_t modified = 0;
    std::uint32_t modified_nanos = 0;
    std::uint64_t size = 0;
    std::uint64_t created = 0;
};

struct ContentStatsRow {
    std::string id;
    markdown::ContentStats stats;
};

struct NoteMetadata {
    std::string id;
    std::vector<std::string> linked;
    std::vector<std::string> tags;
    markdown::TaskLists tasks;
    std::string file_type;
    std::string category;
    std::string type;                    ///< "markdown" for notes
    std::optional<std::string> content;  ///< left out of the JSON when absent
};

struct NoteFrontmatter {
    std::string id;
    std::string data;  ///< the raw frontmatter text
};

struct WorkspaceInfo {
    std::string name;
    std::string uuid;
    std::string path;
};

/// The timestamps of a file whose metadata was read; `id` as the caller states it.
FileTimestamps file_timestamps(std::string id, const FileMetadata& metadata);

ordered_json to_json(const FileEntry& entry);
ordered_json to_json(const FileTimestamps& timestamps);
ordered_json to_json(const ContentStatsRow& row);
ordered_json to_json(const NoteMetadata& metadata);
ordered_json to_json(NoteMetadata&& metadata);
ordered_json to_json(const NoteFrontmatter& frontmatter);
ordered_json to_json(NoteFrontmatter&& frontmatter);
ordered_json to_json(const WorkspaceInfo& info);

/// Describes an existing file or folder inside `root`: its entry and its
/// timestamps, both with the id relative to the root. Reads the metadata on
/// the calling thread: for work that already runs off the async workers.
Result<std::pair<FileEntry, FileTimestamps>> read_file_entry(const std::filesystem::path& path,
                                                             const std::filesystem::path& root);

/// read_file_entry with the metadata read on the blocking pool.
Result<std::pair<FileEntry, FileTimestamps>> load_file_entry(Runtime& runtime,
                                                             const std::filesystem::path& path,
                                                             const std::filesystem::path& root);

/// The same from metadata already read, for work already on the blocking pool.
Result<std::pair<FileEntry, FileTimestamps>> file_entry_of(const std::filesystem::path& path,
                                                           const std::filesystem::path& root,
                                                           const FileMetadata& metadata);

}  // namespace vellaris::workspace
