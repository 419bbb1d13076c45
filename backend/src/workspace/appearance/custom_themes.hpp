#pragma once

// A workspace's own colour themes, kept in `.vellaris/themes.json`: named
// sets of "--color-" CSS variables that the interface writes verbatim into a
// style rule, so a save keeps every key and value inside its declaration.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

struct CustomTheme {
    std::string id;
    std::string name;
    std::map<std::string, std::string> variables;
    bool dark = false;
    std::optional<std::string> base_theme;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    static constexpr std::string_view NAME = "CustomTheme";
    static constexpr auto FIELDS = std::make_tuple(field("id", &CustomTheme::id),
                                                   field("name", &CustomTheme::name),
                                                   field("variables", &CustomTheme::variables),
                                                   field("dark", &CustomTheme::dark),
                                                   field("baseTheme", &CustomTheme::base_theme),
                                                   field("created", &CustomTheme::created),
                                                   field("modified", &CustomTheme::modified));
};

/// Every key, `baseTheme` as null when absent.
ordered_json to_json(const CustomTheme& theme);

/// Saves and deletes of one workspace's themes run one at a time: they run on
/// several workers at once, and two windows saving together would otherwise
/// each write a list without the other's theme. Keyed by the path as received.
class ThemeFileLocks {
public:
    std::shared_ptr<std::mutex> for_workspace(const std::string& workspace_path);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<std::mutex>> m_locks;
};

/// The checks a theme passes before anything is read or written.
Result<void> check_custom_theme(const CustomTheme& theme);

Result<std::vector<CustomTheme>> get_custom_themes(std::string_view workspace_path);
Result<CustomTheme>
save_custom_theme(ThemeFileLocks& locks, const std::string& workspace_path, CustomTheme theme);
Result<void> delete_custom_theme(ThemeFileLocks& locks,
                                 const std::string& workspace_path,
                                 std::string_view theme_id);
/// Copies the source's themes.json byte for byte; without one, nothing changes.
Result<void> copy_themes(std::string_view source_workspace_path,
                         std::string_view target_workspace_path);

}  // namespace vellaris::workspace
