/*
 * Reads, checks and rewrites a workspace's themes file as one whole list. A save or delete takes
 * the workspace's mutex, parses the file into CustomTheme records, changes the list in memory and
 * replaces the file, so the lock has to cover the read as well as the write. A save runs the
 * checks that need no stored themes before it takes the lock. Failures travel back as Result
 * values, mostly with a prefix naming the step. Copying works on the raw bytes and skips parsing.
 */
#include "workspace/appearance/custom_themes.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

constexpr std::string_view COLOR_PREFIX = "--color-";

std::filesystem::path themes_file(std::string_view workspace_path) {
    return std::filesystem::path(workspace_path) / ".vellaris" / "themes.json";
}

std::int64_t now_unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only letters, digits, '-' and '_' after the prefix: anything else could end
// the declaration the interface writes the key into.
bool is_plain_key_rest(std::string_view rest) {
    for (const char c : rest) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

Result<void> invalid_color_value(std::string_view key, std::string_view value) {
    return fail(fmt::format(
        "Invalid color value for {}: {}. Must be a hex color (#), rgb(), hsl(), or CSS variable.",
        key,
        value));
}

Result<std::vector<CustomTheme>> parse_themes(std::string_view text) {
    auto document = parse_json(text);
    if (!document) {
        return fail(fmt::format("Failed to parse themes file: {}", document.error().message));
    }
    auto themes = decode<std::vector<CustomTheme>>(document->root, *document);
    if (!themes) {
        return fail(fmt::format("Failed to parse themes file: {}", themes.error().message));
    }
    return themes;
}

Result<std::vector<CustomTheme>> read_themes(std::string_view workspace_path, IfMissing missing) {
    auto bytes = read_file_if_present(themes_file(workspace_path), TEXT_READ_LIMIT);
    if (!bytes) {
        return fail(fmt::format("Failed to read themes file: {}", bytes.error().message));
    }
    // There are two layers: the Result says whether the read worked, the optional inside it
    // whether there was a file. Only the second case depends on `missing`.
    if (!*bytes) {
        if (missing == IfMissing::ReadEmpty) {
            return std::vector<CustomTheme>();
        }
        // A missing file is no error to the reader, so the system's own text for ENOENT is
        // supplied here.
        return fail(fmt::format("Failed to read themes file: {}", os_error_text(ENOENT)));
    }
    if (!is_valid_utf8(**bytes)) {
        return fail("Failed to read themes file: stream did not contain valid UTF-8");
    }
    return parse_themes(**bytes);
}

Result<void> write_themes(std::string_view workspace_path, const std::vector<CustomTheme>& themes) {
    ordered_json array = ordered_json::array();
    for (const CustomTheme& theme : themes) {
        array.push_back(to_json(theme));
    }
    // Non-ASCII text is written as it is, and invalid UTF-8 becomes the replacement character; the
    // default handler would make dump throw instead.
    const std::string text = array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    if (auto written = replace_file_atomically(themes_file(workspace_path), text); !written) {
        return fail(fmt::format("Failed to write themes file: {}", written.error().message));
    }
    return {};
}

Result<void> create_app_folder(std::string_view workspace_path) {
    std::error_code error;
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is not an error. Missing parents are created too, so callers confirm the workspace itself
    // first.
    std::filesystem::create_directories(std::filesystem::path(workspace_path) / ".vellaris", error);
    if (error) {
        return fail(os_error_text(error));
    }
    return {};
}

}  // namespace

ordered_json to_json(const CustomTheme& theme) {
    ordered_json out = ordered_json::object();
    out["id"] = theme.id;
    out["name"] = theme.name;
    ordered_json variables = ordered_json::object();
    // The map iterates in key order and ordered_json keeps insertion order, so the same theme
    // gives the same text on each write.
    for (const auto& [key, value] : theme.variables) {
        variables[key] = value;
    }
    out["variables"] = std::move(variables);
    out["dark"] = theme.dark;
    out["baseTheme"] = theme.base_theme ? ordered_json(*theme.base_theme) : ordered_json(nullptr);
    out["created"] = theme.created;
    out["modified"] = theme.modified;
    return out;
}

std::shared_ptr<std::mutex> ThemeFileLocks::for_workspace(const std::string& workspace_path) {
    // m_mutex guards just the map and is released on return, so waiting on one workspace's mutex
    // does not hold up a caller with another path.
    std::lock_guard lock(m_mutex);
    // operator[] inserts a null pointer for a path seen for the first time; the mutex is then made
    // once and shared by later callers.
    auto& held = m_locks[workspace_path];
    if (!held) {
        held = std::make_shared<std::mutex>();
    }
    return held;
}

Result<void> check_custom_theme(const CustomTheme& theme) {
    if (trim_white_space(theme.name).empty()) {
        return fail("Theme name cannot be empty");
    }
    if (trim_white_space(theme.id).empty()) {
        return fail("Theme ID cannot be empty");
    }
    for (const auto& [key, value] : theme.variables) {
        if (!key.starts_with(COLOR_PREFIX)) {
            return fail(fmt::format(
                "Invalid variable key: {}. All theme variables must start with '--color-'", key));
        }
        if (!is_plain_key_rest(std::string_view(key).substr(COLOR_PREFIX.size()))) {
            return fail(fmt::format("Invalid characters in variable key: {}. Only letters, "
                                    "digits, '-' and '_' are allowed.",
                                    key));
        }
        const std::string_view trimmed = trim_white_space(value);
        if (trimmed.empty()) {
            return invalid_color_value(key, value);
        }
        // The whole value is searched before its form is looked at, so "#fff; x" is refused for
        // its semicolon although it starts like a hex color.
        if (trimmed.find_first_of(";{}") != std::string_view::npos) {
            return fail(fmt::format("Invalid characters in color value for {}: {}. Semicolons "
                                    "and braces are not allowed.",
                                    key,
                                    value));
        }
        // Only the start is compared: "rgba(0, 0, 0, 0.5)" passes through "rgb", while a named
        // color such as "red" is refused.
        if (!trimmed.starts_with('#') && !trimmed.starts_with("rgb") &&
            !trimmed.starts_with("hsl") && !trimmed.starts_with("var(")) {
            return invalid_color_value(key, value);
        }
    }
    return {};
}

Result<std::vector<CustomTheme>> get_custom_themes(std::string_view workspace_path) {
    return read_themes(workspace_path, IfMissing::ReadEmpty);
}

Result<CustomTheme>
save_custom_theme(ThemeFileLocks& locks, const std::string& workspace_path, CustomTheme theme) {
    if (auto checked = check_custom_theme(theme); !checked) {
        return tl::make_unexpected(checked.error());
    }
    if (auto workspace = require_workspace_path(workspace_path); !workspace) {
        return tl::make_unexpected(workspace.error());
    }
    if (auto created = create_app_folder(workspace_path); !created) {
        return fail(
            fmt::format("Failed to create .vellaris directory: {}", created.error().message));
    }
    // The shared pointer is declared before the guard, so it is destroyed after it and the mutex
    // still exists when it is unlocked.
    const auto lock = locks.for_workspace(workspace_path);
    std::lock_guard guard(*lock);
    auto themes = read_themes(workspace_path, IfMissing::ReadEmpty);
    if (!themes) {
        return tl::make_unexpected(themes.error());
    }
    for (const CustomTheme& stored : *themes) {
        // A name already stored under another id is refused. With "Dusk" stored under id "a",
        // saving "Dusk" as "b" fails, while saving it again as "a" goes on to replace the entry.
        if (stored.name == theme.name && stored.id != theme.id) {
            return fail(fmt::format("A theme named '{}' already exists", theme.name));
        }
    }
    theme.modified = now_unix_millis();
    const auto same_id = std::find_if(
        themes->begin(), themes->end(), [&](const CustomTheme& t) { return t.id == theme.id; });
    if (same_id != themes->end()) {
        *same_id = theme;
    } else {
        theme.created = now_unix_millis();
        themes->push_back(theme);
    }
    if (auto written = write_themes(workspace_path, *themes); !written) {
        return tl::make_unexpected(written.error());
    }
    return theme;
}

Result<void> delete_custom_theme(ThemeFileLocks& locks,
                                 const std::string& workspace_path,
                                 std::string_view theme_id) {
    const auto lock = locks.for_workspace(workspace_path);
    std::lock_guard guard(*lock);
    // Without a file this reports the read failure rather than "Theme not found".
    auto themes = read_themes(workspace_path, IfMissing::Fail);
    if (!themes) {
        return tl::make_unexpected(themes.error());
    }
    // No match returns before the write, leaving the file untouched; several entries with the same
    // id would all be removed.
    if (std::erase_if(*themes, [&](const CustomTheme& t) { return t.id == theme_id; }) == 0) {
        return fail("Theme not found");
    }
    return write_themes(workspace_path, *themes);
}

Result<void> copy_themes(std::string_view source_workspace_path,
                         std::string_view target_workspace_path) {
    struct stat info {};
    // stat needs a terminated string, which a string_view does not promise. The check runs first,
    // so a missing target is an error even when the source has no themes.
    if (::stat(std::string(target_workspace_path).c_str(), &info) != 0) {
        return fail(fmt::format("Target workspace path does not exist: {}", target_workspace_path));
    }
    auto bytes = read_file_if_present(themes_file(source_workspace_path), TEXT_READ_LIMIT);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    if (!*bytes) {
        return {};
    }
    if (auto created = create_app_folder(target_workspace_path); !created) {
        return created;
    }
    // The target's own list is replaced, not merged, and the bytes are not decoded on the way.
    return replace_file_atomically(themes_file(target_workspace_path), **bytes);
}

}  // namespace vellaris::workspace
