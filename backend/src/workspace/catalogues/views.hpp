#pragma once

// A workspace's saved table views, kept in `.vellaris/views.json`. The back
// end finds them by `id` and stamps `modified`; everything else is stored
// and returned as received.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "workspace/catalogues/view_records.hpp"

namespace vellaris::workspace {

struct View {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::optional<std::int32_t> order;
    std::optional<bool> pinned;
    std::vector<Filter> filters;
    std::vector<Column> columns;
    std::optional<std::vector<Sort>> sort;
    std::optional<std::vector<std::string>> group_by;
    std::optional<ViewSettings> settings;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    static constexpr std::string_view NAME = "View";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(field("id", &View::id),
                                                   field("name", &View::name),
                                                   field("description", &View::description),
                                                   field("icon", &View::icon),
                                                   field("color", &View::color),
                                                   field("order", &View::order),
                                                   field("pinned", &View::pinned),
                                                   field("filters", &View::filters),
                                                   field("columns", &View::columns),
                                                   field("sort", &View::sort),
                                                   field("groupBy", &View::group_by),
                                                   field("settings", &View::settings),
                                                   field("created", &View::created),
                                                   field("modified", &View::modified));
};

/// `icon`, `color`, `sort` and `groupBy` always (null when absent); `order`,
/// `pinned` and `settings` only when present.
ordered_json to_json(const View& view);

std::filesystem::path views_file_path(std::string_view workspace_path);

/// The list, or "Failed to read views file: {}" / "Failed to parse views
/// file: {}". The file must exist.
Result<std::vector<View>> read_views_file(const std::filesystem::path& path);

/// As read_views_file, but a missing file is an empty list.
Result<std::vector<View>> read_views_file_or_empty(const std::filesystem::path& path);

/// Replaces the file whole ("Failed to write views file: {}").
Result<void> write_views_file(const std::filesystem::path& path, const std::vector<View>& views);

/// The commands' cores, each given the workspace path as received.
Result<std::vector<View>> get_workspace_views(std::string_view workspace_path);
Result<View> save_workspace_view(std::string_view workspace_path, View view);
Result<View> update_workspace_view(std::string_view workspace_path,
                                   std::string_view view_id,
                                   const json& updates);
Result<void> delete_workspace_view(std::string_view workspace_path, std::string_view view_id);

}  // namespace vellaris::workspace
