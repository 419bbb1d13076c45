#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

/// A folder's display settings, kept in `config.json` inside that folder.
struct FolderConfig {
    bool pinned = false;
    std::optional<std::string> icon;
    std::optional<std::string> icon_color;
    std::optional<std::string> sort_method;
    static constexpr std::string_view NAME = "FolderConfig";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("pinned", &FolderConfig::pinned),
                        field("icon", &FolderConfig::icon),
                        field("iconColor", &FolderConfig::icon_color),
                        field("sort_method", &FolderConfig::sort_method));
};

/// The object with its keys in order, absent optional keys left out.
ordered_json to_json(const FolderConfig& config);

/// The file's layout: two-space indented, one key per line, no final newline.
std::string render_folder_config_file(const FolderConfig& config);

/// Reads a config.json text: valid UTF-8 (else "stream did not contain
/// valid UTF-8"), one object or the four-element array, no byte-order mark,
/// no repeated key.
Result<FolderConfig> parse_folder_config(std::string_view bytes);

/// The folder's settings, or none when it has no config.json.
Result<std::optional<FolderConfig>> get_folder_config(const std::filesystem::path& folder);

/// Writes the folder's config.json in place; the folder is not created.
Result<void> set_folder_config(const std::filesystem::path& folder, const FolderConfig& config);

/// Removes the folder's config.json; a missing one is success.
Result<void> delete_folder_config(const std::filesystem::path& folder);

/// Every readable config.json at or below `base`, depth first with names in
/// code-point order, keyed by its folder's path relative to `base` ("" for
/// `base` itself). Nothing under a component beginning with "." or named
/// "node_modules" counts, `base`'s own components included.
std::vector<std::pair<std::string, FolderConfig>> scan_folder_configs(const std::string& base);

}  // namespace vellaris::workspace
