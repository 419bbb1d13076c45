#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "workspace/file_records.hpp"

namespace vellaris::workspace {

/// A file of the workspace that is not a note, for the file tree.
struct DisplayTreeEntry {
    std::string id;
    std::string name;
    std::optional<std::string> extension;  ///< lower-cased; null when there is none
};

ordered_json to_json(const DisplayTreeEntry& entry);

struct FlatListingOptions {
    std::string dir;
    std::vector<std::string> ignored_suffixes;
    std::string base_dir;
    std::vector<std::string> allowed_extensions;
    bool ignore_dot_folders = false;
    bool recursive = false;
};

struct FlatListing {
    std::vector<FileEntry> entries;
    std::vector<FileTimestamps> timestamps;
};

/// The files (and with `recursive` the folders) below `dir`, filtered by
/// extension, path suffix, dot folder and the date and week names of daily
/// and weekly notes, in the walk's order: depth first, the folder found last
/// walked first, each folder's entries in the order the system lists them.
/// What cannot be read is left out; a link back to an enclosing folder is
/// not walked again.
FlatListing list_files_flat(Runtime& runtime, const FlatListingOptions& options);

/// Every file of the workspace that is not a Markdown note, outside the
/// special folders, in the same walk order.
std::vector<DisplayTreeEntry> list_display_tree_files(Runtime& runtime,
                                                      const std::string& workspace_path);

/// The components of `path` below `base` (of the whole path when it does not
/// lie below), without those that are not valid UTF-8.
std::vector<std::string> relative_path_components(std::string_view path, std::string_view base);

/// Whether a daily note's stem names an existing day as "YYYY-MM-DD".
bool is_date_name(std::string_view stem);

/// Whether a weekly note's stem names a week from 1900 to 2100.
bool is_week_name(std::string_view stem);

}  // namespace vellaris::workspace
