/*
 * Cuts the workspace prefix off a path and matches the rest against an ordered table of folder
 * prefixes; the first match gives the category, and anything else is "notes".
 */
#include "workspace/category.hpp"

#include <array>
#include <utility>

namespace vellaris::workspace {
namespace {

// In the order they are tested: the weekly and monthly folders sit inside
// Daily, so they must win over it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> LAYOUT = {{
    {".vellaris/inbox/", "inbox"},
    {"Daily/Weekly/", "weekly"},
    {"Daily/Monthly/", "monthly"},
    {"Daily/", "daily"},
    {".templates/", "templates"},
    {".attachments/", "attachments"},
    {".files/", "files"},
}};

}  // namespace

std::string detect_note_category(std::string_view path, std::string_view workspace_path) {
    const bool needs_separator = !workspace_path.empty() && workspace_path.back() != '/';
    const std::size_t base_length = workspace_path.size() + (needs_separator ? 1 : 0);
    // The length test comes first and keeps the index below in range. The separator test stops
    // "/w2/Daily/a.md" from counting as inside "/w".
    const bool under_workspace = path.size() > base_length &&
                                 path.substr(0, workspace_path.size()) == workspace_path &&
                                 (!needs_separator || path[workspace_path.size()] == '/');
    if (under_workspace) {
        const std::string_view rest = path.substr(base_length);
        for (const auto& [folder, category] : LAYOUT) {
            // The prefixes end in a slash, so for workspace "/w" the path "/w/Daily/Weekly/a.md"
            // is "weekly", but "/w/Daily" itself is "notes".
            if (rest.starts_with(folder)) {
                return std::string(category);
            }
        }
    }
    return "notes";
}

}  // namespace vellaris::workspace
