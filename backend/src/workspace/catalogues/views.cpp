/*
 * Stores a workspace's views as one JSON list and changes it by reading the whole list, editing it
 * in memory and writing the whole list back. The path is worked out from the workspace path, and
 * file access goes through the shared catalogue helpers. Listing and saving accept a missing file
 * as an empty list, while updating and deleting need the file to exist. An error at any step is
 * returned at once, before the write is tried.
 */
#include "workspace/catalogues/views.hpp"

#include <fmt/format.h>

#include "workspace/catalogues/catalogue_file.hpp"

namespace vellaris::workspace {
namespace {

// Picks the to_json overload by element type. An empty vector gives `[]`, never null, so callers
// handle absence themselves.
template <class T>
ordered_json list_json(const std::vector<T>& items) {
    ordered_json out = ordered_json::array();
    for (const T& item : items) {
        out.push_back(to_json(item));
    }
    return out;
}

ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

// The assignments fix the key order, because ordered_json keeps insertion order.
// update_workspace_view also builds on this output, so a field left out here would be lost on each
// update.
ordered_json to_json(const View& view) {
    ordered_json out = ordered_json::object();
    out["id"] = view.id;
    out["name"] = view.name;
    out["description"] = view.description;
    out["icon"] = optional_text(view.icon);
    out["color"] = optional_text(view.color);
    // Tests presence, not value: an `order` of 0 is still written, as is a `pinned` of false
    // below.
    if (view.order) {
        out["order"] = *view.order;
    }
    if (view.pinned) {
        out["pinned"] = *view.pinned;
    }
    out["filters"] = list_json(view.filters);
    out["columns"] = list_json(view.columns);
    // An empty sort list is written as `[]` and an absent one as null, so the two stay distinct.
    out["sort"] = view.sort ? list_json(*view.sort) : ordered_json(nullptr);
    out["groupBy"] = view.group_by ? ordered_json(*view.group_by) : ordered_json(nullptr);
    if (view.settings) {
        out["settings"] = to_json(*view.settings);
    }
    out["created"] = view.created;
    out["modified"] = view.modified;
    return out;
}

std::filesystem::path views_file_path(std::string_view workspace_path) {
    return catalogue_file_path(workspace_path, VIEWS_FILE);
}

Result<std::vector<View>> read_views_file(const std::filesystem::path& path) {
    return read_catalogue<View>(path, VIEWS_FILE, IfMissing::Fail);
}

Result<std::vector<View>> read_views_file_or_empty(const std::filesystem::path& path) {
    return read_catalogue<View>(path, VIEWS_FILE, IfMissing::ReadEmpty);
}

Result<void> write_views_file(const std::filesystem::path& path, const std::vector<View>& views) {
    return write_catalogue(path, VIEWS_FILE, views);
}

Result<std::vector<View>> get_workspace_views(std::string_view workspace_path) {
    return read_views_file_or_empty(views_file_path(workspace_path));
}

Result<View> save_workspace_view(std::string_view workspace_path, View view) {
    if (auto ensured = ensure_app_folder(workspace_path); !ensured) {
        return tl::make_unexpected(ensured.error());
    }
    const auto path = views_file_path(workspace_path);
    auto views = read_views_file_or_empty(path);
    if (!views) {
        return tl::make_unexpected(views.error());
    }
    // Stamped before the view is copied into the list, so the stored view and the returned one
    // carry the same time. `created` stays as the caller sent it.
    view.modified = now_unix_millis();
    const auto same_id =
        std::find_if(views->begin(), views->end(), [&](const View& v) { return v.id == view.id; });
    // A known id keeps its place in the list; a new one goes to the end.
    if (same_id != views->end()) {
        *same_id = view;
    } else {
        views->push_back(view);
    }
    if (auto written = write_views_file(path, *views); !written) {
        return tl::make_unexpected(written.error());
    }
    return view;
}

Result<View> update_workspace_view(std::string_view workspace_path,
                                   std::string_view view_id,
                                   const json& updates) {
    if (auto ensured = ensure_app_folder(workspace_path); !ensured) {
        return tl::make_unexpected(ensured.error());
    }
    const auto path = views_file_path(workspace_path);
    auto views = read_views_file(path);
    if (!views) {
        return tl::make_unexpected(views.error());
    }
    const auto found =
        std::find_if(views->begin(), views->end(), [&](const View& v) { return v.id == view_id; });
    if (found == views->end()) {
        return fail("View not found");
    }
    // The patch is applied to the JSON form, so `updates` can name just the fields that change.
    const json merged = merge_updates(json(to_json(*found)), updates, now_unix_millis());
    // A merged value holds each key once: nothing repeats in it.
    auto updated = decode<View>(merged, JsonDocument{});
    // Nothing has been assigned to the list yet, so a patch that does not decode leaves the file
    // as it was.
    if (!updated) {
        return fail(fmt::format("Failed to parse updated view: {}", updated.error().message));
    }
    *found = *updated;
    if (auto written = write_views_file(path, *views); !written) {
        return tl::make_unexpected(written.error());
    }
    return updated;
}

Result<void> delete_workspace_view(std::string_view workspace_path, std::string_view view_id) {
    const auto path = views_file_path(workspace_path);
    auto views = read_views_file(path);
    if (!views) {
        return tl::make_unexpected(views.error());
    }
    // Removes every view with this id, should it occur more than once. A count of zero means no
    // match, and the file is not rewritten.
    if (std::erase_if(*views, [&](const View& v) { return v.id == view_id; }) == 0) {
        return fail("View not found");
    }
    return write_views_file(path, *views);
}

}  // namespace vellaris::workspace
