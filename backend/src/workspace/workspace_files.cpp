#include "workspace/workspace_files.hpp"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

#include "lib/os_error.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/path_guard.hpp"
#include "workspace/workspace_folders.hpp"

namespace vellaris::workspace {
namespace {

constexpr std::string_view IGNORE_FILE_NAME = ".vellarisignore";

bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return unusable_path_text(path).empty() && ::stat(path.c_str(), &info) == 0;
}

/// Where each component of an id ends, as a path parser splits it: at "/",
/// empty pieces and a "." after the first skipped.
std::vector<std::size_t> component_ends(std::string_view id) {
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    bool first = true;
    while (start < id.size()) {
        const std::size_t end = std::min(id.find('/', start), id.size());
        const std::string_view piece = id.substr(start, end - start);
        if (!piece.empty() && !(piece == "." && !first)) {
            ends.push_back(end);
            first = false;
        }
        start = end + 1;
    }
    return ends;
}

}  // namespace

Result<std::string> read_workspace_file_raw(const std::string& id, const std::string& base_dir) {
    auto path = resolve_workspace_path(base_dir, id);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    return read_text_file(*path);
}

Result<std::vector<std::string>> missing_parent_directories(const std::string& id,
                                                            const std::string& base_dir) {
    auto path = resolve_workspace_path(base_dir, id);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    // The joined path is the workspace folder plus the id, so each parent is
    // the workspace folder plus a shorter prefix of the id; the prefix, as the
    // id spells it, is that folder's relative path. The guard has refused
    // every id that could climb out, so no parent lies outside.
    const std::vector<std::size_t> ends = component_ends(id);
    std::vector<std::string> missing;
    for (std::size_t count = ends.empty() ? 0 : ends.size() - 1; count > 0; --count) {
        const std::string relative = id.substr(0, ends[count - 1]);
        if (metadata_readable(std::filesystem::path(base_dir) / relative)) {
            break;
        }
        missing.push_back(relative);
    }
    return missing;
}

bool check_file_exists(const std::string& path, const std::string& name) {
    return metadata_readable(std::filesystem::path(path) / name);
}

bool check_naked_path_file_exists(const std::string& path) {
    return metadata_readable(path);
}

Result<std::string> read_vellaris_ignore(const std::string& workspace_path) {
    auto root = require_workspace_path(workspace_path);
    if (!root) {
        return tl::make_unexpected(root.error());
    }
    const std::filesystem::path file = *root / IGNORE_FILE_NAME;
    struct stat info {};
    if (unusable_path_text(file).empty() && ::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
        return std::string();
    }
    return read_text_file(file);
}

Result<void> write_vellaris_ignore(const std::string& workspace_path, const std::string& contents) {
    auto root = require_workspace_path(workspace_path);
    if (!root) {
        return tl::make_unexpected(root.error());
    }
    return write_file_in_place(*root / IGNORE_FILE_NAME, contents);
}

}  // namespace vellaris::workspace
