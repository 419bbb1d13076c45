/*
 * Loads, stores, removes and collects the display settings that folders keep in a config.json.
 * Reading a single folder and scanning a whole tree both go through parse_folder_config, so they
 * accept the same texts; storing renders the same fields back to text. The single-folder calls
 * report their errors, while the scan passes over files it cannot read or parse. The scan first
 * gathers file paths with a recursive walk and opens the files only afterwards.
 */
#include "workspace/folder_config/folder_config.hpp"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/workspace_folders.hpp"

namespace vellaris::workspace {
namespace {

constexpr std::string_view CONFIG_FILE_NAME = "config.json";

// Shared by the walk and the check of the scan's base, so both apply one rule to names.
bool is_hidden_component(std::string_view name) {
    return name.starts_with('.') || name == "node_modules";
}

// Whether any component of the path text begins with "." or is node_modules.
bool has_hidden_component(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        // With no further "/", find gives npos and min turns it into the text's size, so the last
        // piece is still tested and the next start ends the loop.
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty() && is_hidden_component(piece)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// key is the folder's path relative to the scan's base, while file is the full path of the
// config.json in it.
struct Found {
    std::string key;
    std::filesystem::path file;
};

// Depth first, names in byte order (code-point order for UTF-8); a folder's
// subtree is visited at its place among its siblings. Links to folders are not
// entered, so a link cycle cannot make the walk endless.
void walk(const std::filesystem::path& folder, const std::string& key, std::vector<Found>& out) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return;  // a folder that cannot be listed is passed over
    }
    // Names are copied because a dirent is only valid until the next readdir or closedir on the
    // same stream.
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    // NOLINTNEXTLINE(concurrency-mt-unsafe): each listing is read by one thread only
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Some file systems give no type in the listing. The fallback does not follow links, so a
        // link to a folder counts as no folder on either route.
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            is_folder =
                ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode);
        }
        entries.emplace_back(name, is_folder);
    }
    ::closedir(listing);
    // Sorted after the stream is closed, so the recursion below holds no open descriptor per
    // level.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, is_folder] : entries) {
        // The file takes its place by name among the folders: with "alpha" and "config.json" side
        // by side, the settings in alpha come out before those of their parent.
        if (name == CONFIG_FILE_NAME) {
            out.push_back({key, folder / name});
        }
        if (is_folder && !is_hidden_component(name)) {
            // The separator is added only below the first level: "" and "a" give "a", then "a" and
            // "b" give "a/b", so no key starts with "/".
            walk(
                folder / name, key.empty() ? name : std::string(key).append("/").append(name), out);
        }
    }
}

}  // namespace

ordered_json to_json(const FolderConfig& config) {
    ordered_json out = ordered_json::object();
    out["pinned"] = config.pinned;
    // The key names have to match those in FolderConfig::FIELDS, or a written file would not read
    // back. Note that iconColor and sort_method differ in style.
    if (config.icon) {
        out["icon"] = *config.icon;
    }
    if (config.icon_color) {
        out["iconColor"] = *config.icon_color;
    }
    if (config.sort_method) {
        out["sort_method"] = *config.sort_method;
    }
    return out;
}

std::string render_folder_config_file(const FolderConfig& config) {
    // With the replace handler, bytes that are not UTF-8 become the replacement character; the
    // default handler would throw. Other non-ASCII text is written unescaped.
    return to_json(config).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<FolderConfig> parse_folder_config(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    auto document = parse_json(bytes);
    if (!document) {
        return tl::make_unexpected(document.error());
    }
    return decode<FolderConfig>(document->root, *document);
}

Result<std::optional<FolderConfig>> get_folder_config(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / CONFIG_FILE_NAME;
    auto bytes = read_whole_file(file);
    if (!bytes) {
        // The failed read alone does not tell a missing file from a broken one. Only a usable path
        // whose stat says ENOENT counts as "no settings"; otherwise the read's own error is
        // returned.
        struct stat info {};
        if (unusable_path_text(file).empty() && ::stat(file.c_str(), &info) != 0 &&
            errno == ENOENT) {
            return std::optional<FolderConfig>();
        }
        return tl::make_unexpected(bytes.error());
    }
    auto config = parse_folder_config(*bytes);
    if (!config) {
        return tl::make_unexpected(config.error());
    }
    return std::optional<FolderConfig>(std::move(*config));
}

Result<void> set_folder_config(const std::filesystem::path& folder, const FolderConfig& config) {
    // The text is built from config alone and the old file is not read, so a caller that changes
    // one field must pass the others too.
    return write_file_in_place(folder / CONFIG_FILE_NAME, render_folder_config_file(config));
}

Result<void> delete_folder_config(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / CONFIG_FILE_NAME;
    if (auto text = unusable_path_text(file); !text.empty()) {
        return fail(std::move(text));
    }
    // ENOENT also covers a folder that is itself missing, so that is a success as well.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return fail(os_error_text(errno));
    }
    return {};
}

std::vector<std::pair<std::string, FolderConfig>> scan_folder_configs(const std::string& base) {
    std::vector<std::pair<std::string, FolderConfig>> out;
    if (has_hidden_component(base) || !unusable_path_text(base).empty()) {
        return out;
    }
    std::vector<Found> found;
    walk(base, "", found);
    // config.json files are one per configured folder, few even in a large
    // workspace: read in walk order within this one job.
    for (Found& item : found) {
        auto bytes = read_whole_file(item.file);
        if (!bytes) {
            continue;
        }
        auto config = parse_folder_config(*bytes);
        if (!config) {
            continue;
        }
        // A key that is not UTF-8 is emptied but its settings are kept, so "" can occur more than
        // once and does not always mean the base.
        if (!is_valid_utf8(item.key)) {
            item.key.clear();
        }
        out.emplace_back(std::move(item.key), std::move(*config));
    }
    return out;
}

}  // namespace vellaris::workspace
