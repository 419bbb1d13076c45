/*
 * Creates notes, templates and folders in a workspace and answers them with their file entry and
 * timestamps, for notes with content also with what was extracted from the text. The usual path is
 * to check the request, make missing parent folders, create the item and read its metadata back.
 * Most free names come from one shared loop that takes a naming rule and a creating step, and
 * learns from the EEXIST text that another writer got there first. A heading refresh, where one is
 * handed in, runs only after the file stands. The JSON functions turn the results into arrays read
 * by position.
 */
#include "workspace/notes/note_create.hpp"

#include <cerrno>
#include <functional>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "markdown/notes/note_save_text.hpp"
#include "workspace/category.hpp"
#include "workspace/internal_writes.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

/// The name of candidate `n`: 0 is the plain name, then the numbered forms.
using CandidateName = std::function<std::string(std::size_t n)>;
/// Creates the item at a path that must not exist yet.
using CreateExclusively = std::function<Result<void>(const fs::path&)>;

// The match is on the message text, so it works only for steps that pass errno through
// os_error_text without adding words of their own, as create_one_folder does.
bool already_exists(const Error& error) {
    return error.message == os_error_text(EEXIST);
}

/// Creates the first free candidate in `folder`. A name counts as taken when
/// anything stands under it (links followed); one taken after the probe
/// (EEXIST) is skipped too, so nothing is ever written over.
Result<fs::path> create_under_free_name(const fs::path& folder,
                                        const CandidateName& name_for,
                                        const CreateExclusively& create) {
    // The probe saves useless attempts, and the exclusive `create` decides. A probe that fails
    // makes exists answer false, so the candidate is still tried and `create` reports the trouble.
    // EEXIST moves on to the next number; every other error ends the search.
    for (std::size_t n = 0;; ++n) {
        fs::path candidate = folder / name_for(n);
        std::error_code error;
        if (fs::exists(candidate, error)) {
            continue;
        }
        auto created = create(candidate);
        if (created) {
            return candidate;
        }
        if (!already_exists(created.error())) {
            return tl::make_unexpected(created.error());
        }
    }
}

// Makes all missing levels at once; a folder that already stands is no error.
Result<void> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(os_error_text(error));
    }
    return {};
}

// An empty path, the parent of a bare name, needs no folder. Whatever exists under the path is
// accepted without asking whether it is a folder; the creation that follows finds that out.
Result<void> create_missing_folders(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::exists(folder, error)) {
        return {};
    }
    return create_folders(folder);
}

// Makes the last level only: a missing parent fails with ENOENT and a taken name with EEXIST, the
// text already_exists looks for. The process umask still narrows the mode.
Result<void> create_one_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0755) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

// Reads the metadata after the creation, so the entry and timestamps are those of the item on
// disk; `root` is the workspace folder that file_entry_of is given along with the path.
Result<CreatedEntry> entry_of(const fs::path& path, const fs::path& root) {
    auto metadata = read_file_metadata(path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    return file_entry_of(path, root, *metadata);
}

/// A path text without its trailing separators ("Notes/Sub/" names Sub).
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    // parent_path of "Notes/Sub/" would be "Notes/Sub" instead of "Notes". The size test keeps a
    // lone "/" intact.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Splits at both kinds of slash and keeps empty parts: "a//b" gives "a", "", "b". The result has
// at least one part, even for an empty text. The views point into `text`, which must outlive them.
std::vector<std::string_view> components_of(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes text.size(), so that "a/" also yields the empty part behind its separator
    // and an empty text yields one part.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

/// The plain relative test of folder ids: not empty, not absolute, no drive
/// or device prefix, no "..", no leading ".".
bool is_plain_relative(std::string_view id) {
    if (id.empty() || id.front() == '/' || id.front() == '\\') {
        return false;
    }
    const auto parts = components_of(id);
    // front() is valid because components_of returns at least one part.
    const std::string_view first = parts.front();
    const bool drive =
        first.size() >= 2 && first[1] == ':' &&
        ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
    // Whole parts are compared, so "./x" is refused while ".hidden" passes; a "." further inside
    // also passes and is dropped by join_named.
    if (drive || first == ".") {
        return false;
    }
    for (const auto part : parts) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

/// `root` joined with the named components of `id`, so "Notes/./x/" names Notes/x.
fs::path join_named(const fs::path& root, std::string_view id) {
    fs::path joined = root;
    for (const auto part : components_of(id)) {
        if (!part.empty() && part != ".") {
            joined /= std::string(part);
        }
    }
    return joined;
}

// Takes the text from the caller instead of reading the file again, so `text` has to be what was
// just written, decoded. The name and category come from the final path, which may carry a number
// the request did not have.
Result<CreatedNote> extract_created(const fs::path& path,
                                    const std::string& base_dir,
                                    std::string_view text,
                                    const std::vector<std::string>& custom_extensions) {
    auto entry = entry_of(path, base_dir);
    if (!entry) {
        return tl::make_unexpected(entry.error());
    }
    CreatedNote created;
    created.entry = std::move(*entry);
    created.note = markdown::extract_note(text, custom_extensions);
    created.category = detect_note_category(path.native(), base_dir);
    created.name = path.filename().native();
    return created;
}

// The key is written even without frontmatter, with null as its value, so readers find the same
// shape each time.
ordered_json frontmatter_json(const CreatedNote& created) {
    return ordered_json{{"frontmatter",
                         created.note.frontmatter ? ordered_json(*created.note.frontmatter)
                                                  : ordered_json(nullptr)}};
}

}  // namespace

// "Notes/Plan.md" gives "Plan", and "v1.2.md" gives "v1.2" because only the last extension goes.
// Trailing slashes are ignored, so "Notes/" gives "Notes". No stem exists for "", "/", "." and
// "..".
std::optional<std::string> file_stem(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == ".." || last == ".") {
        return std::nullopt;
    }
    const std::size_t dot = last.rfind('.');
    // A dot in front starts a hidden name, not an extension: ".env" stays ".env".
    if (dot == std::string_view::npos || dot == 0) {
        return std::string(last);
    }
    return std::string(last.substr(0, dot));
}

Result<CreatedNote> create_note_with_content(AppContext& app,
                                             const std::string& base_dir,
                                             const std::string& id,
                                             const std::string& markdown,
                                             const std::vector<std::string>& custom_extensions,
                                             const HeadingIndexRefresh& refresh) {
    // The guard comes before any folder is made, so a refused id changes nothing on disk.
    auto guarded = resolve_workspace_path(base_dir, id);
    if (!guarded) {
        return tl::make_unexpected(guarded.error());
    }
    // Only the stem of the id is used; the ending becomes ".md" whatever it was. "Notes/Plan.txt"
    // creates "Notes/Plan.md", or "Notes/Plan 1.md" when that is taken.
    const auto stem = file_stem(id);
    if (!stem) {
        return fail(std::string(PATH_OUTSIDE_WORKSPACE_TEXT));
    }
    const fs::path folder = without_trailing_separators(*guarded).parent_path();
    if (auto made = create_missing_folders(folder); !made) {
        return tl::make_unexpected(made.error());
    }
    const std::string text = markdown::unescape_markdown(markdown);
    auto path = create_under_free_name(
        folder,
        [&](std::size_t n) {
            return n == 0 ? fmt::format("{}.md", *stem) : fmt::format("{} {}.md", *stem, n);
        },
        [&](const fs::path& candidate) {
            // Registered before the file can appear and stamped once it stands. A failed attempt
            // is forgotten again, because the loop may go on to another number and this path then
            // belongs to someone else's file.
            register_internal_write(candidate);
            auto written = create_new_file(candidate, text);
            if (written) {
                register_internal_write_stamp(candidate);
            } else {
                forget_internal_write(candidate);
            }
            return written;
        });
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    auto created = extract_created(*path, base_dir, text, custom_extensions);
    if (created && refresh) {
        // Uses the id from the created entry, not the requested one, since the number or the ".md"
        // ending may have changed it. When the entry cannot be read, the file stays but no refresh
        // is asked for.
        refresh(app, base_dir, std::vector<std::string>{created->entry.first.id});
    }
    return created;
}

// Creates an empty file at exactly this id, without numbering and without adding an extension.
// Calling it again finds the file and answers its entry, leaving the content alone.
Result<CreatedEntry> create_predefined_note(AppContext& app,
                                            const std::string& base_dir,
                                            const std::string& id,
                                            const HeadingIndexRefresh& refresh) {
    auto path = resolve_workspace_path(base_dir, id);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    std::error_code error;
    if (!fs::exists(*path, error)) {
        if (auto made = create_missing_folders(without_trailing_separators(*path).parent_path());
            !made) {
            return tl::make_unexpected(made.error());
        }
        // Made by another writer after the probe: answered like one found.
        auto written = create_new_file(*path, "");
        if (!written && !already_exists(written.error())) {
            return tl::make_unexpected(written.error());
        }
        // `written` is false when another writer made the file, so the refresh runs only for a
        // file this call created.
        if (written && refresh) {
            refresh(app, base_dir, std::vector<std::string>{id});
        }
    }
    return entry_of(*path, base_dir);
}

Result<CreatedEntry> create_untitled(const std::string& folder,
                                     const std::string& base_dir,
                                     const std::optional<std::string>& file_name) {
    const std::string name = file_name.value_or("Untitled");
    // The name may place the note in a subfolder, never elsewhere.
    bool leaves = name.starts_with('/') || name.find('\0') != std::string::npos;
    for (const auto part : components_of(name)) {
        leaves = leaves || part == "..";
    }
    if (leaves) {
        return fail(std::string(PATH_OUTSIDE_WORKSPACE_TEXT));
    }
    // The name is kept whole, subfolder included: "Sub/Plan" tries "Sub/Plan.md", then "Sub/Plan
    // 1.md".
    auto path = create_under_free_name(
        folder,
        [&](std::size_t n) {
            return n == 0 ? fmt::format("{}.md", name) : fmt::format("{} {}.md", name, n);
        },
        [](const fs::path& candidate) -> Result<void> {
            // Done in the creating step because the subfolder is part of the candidate, so it is
            // made only once a free name is tried.
            if (auto made = create_missing_folders(candidate.parent_path()); !made) {
                return made;
            }
            return create_new_file(candidate, "");
        });
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    return entry_of(*path, base_dir);
}

Result<CreatedEntry> create_template(const std::string& workspace) {
    const fs::path templates = fs::path(workspace) / ".templates";
    std::error_code error;
    if (!fs::exists(templates, error)) {
        // One level only: a missing workspace folder fails here.
        if (auto made = create_one_folder(templates); !made) {
            return tl::make_unexpected(made.error());
        }
    }
    auto path = create_under_free_name(
        templates,
        [](std::size_t n) {
            return n == 0 ? std::string("Template.md") : fmt::format("Template {}.md", n);
        },
        [](const fs::path& candidate) { return create_new_file(candidate, ""); });
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    return entry_of(*path, workspace);
}

Result<CreatedNote>
copy_markdown_file_to_workspace(AppContext& app,
                                const std::string& target_dir,
                                const std::vector<std::uint8_t>& content,
                                const std::string& file_name,
                                const std::string& base_dir,
                                const std::vector<std::string>& custom_extensions,
                                const HeadingIndexRefresh& refresh) {
    // An empty target_dir means the workspace folder itself and needs no guard; any other is
    // resolved before folders are made.
    fs::path folder = base_dir;
    if (!target_dir.empty()) {
        auto guarded = resolve_workspace_path(base_dir, target_dir);
        if (!guarded) {
            return tl::make_unexpected(guarded.error());
        }
        folder = std::move(*guarded);
    }
    if (auto made = create_missing_folders(folder); !made) {
        return tl::make_unexpected(made.error());
    }
    // A name without a stem is used as it is. Numbers go in parentheses here: "Plan.md", then
    // "Plan (1).md".
    const std::string stem = file_stem(file_name).value_or(file_name);
    const std::string bytes(content.begin(), content.end());
    auto path = create_under_free_name(
        folder,
        [&](std::size_t n) {
            return n == 0 ? fmt::format("{}.md", stem) : fmt::format("{} ({}).md", stem, n);
        },
        [&](const fs::path& candidate) { return create_new_file(candidate, bytes); });
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    // The raw bytes are written; the extraction reads them as text.
    auto created =
        extract_created(*path, base_dir, decode_utf8_lossy(std::string(bytes)), custom_extensions);
    if (created && refresh) {
        refresh(app, base_dir, std::vector<std::string>{created->entry.first.id});
    }
    return created;
}

Result<CreatedEntry> create_folder_with_path(const std::string& base_dir, const std::string& id) {
    // Tested on the id's text before resolve_workspace_path, so such ids get the folder text of
    // their own.
    if (!is_plain_relative(id)) {
        return fail(std::string(FOLDER_OUTSIDE_WORKSPACE_TEXT));
    }
    auto guarded = resolve_workspace_path(base_dir, id);
    if (!guarded) {
        return tl::make_unexpected(guarded.error());
    }
    // Built from the id's parts, while `guarded` serves only as a check. "Notes/Sub/" therefore
    // names Notes/Sub, and only Sub is made: Notes has to exist.
    const fs::path path = join_named(base_dir, id);
    std::error_code error;
    if (fs::exists(path, error)) {
        return fail(std::string(FOLDER_EXISTS_TEXT));
    }
    if (auto made = create_one_folder(path); !made) {
        return tl::make_unexpected(made.error());
    }
    return entry_of(path, base_dir);
}

Result<CreatedEntry> create_new_folder(const std::string& folder, const std::string& base_dir) {
    fs::path path;
    // Only looks for a name, "New Folder", then "New Folder 1"; the folder is made once, after the
    // loop. A probe that fails counts as free and leaves the error to mkdir.
    for (std::size_t n = 0;; ++n) {
        path = fs::path(folder) /
               (n == 0 ? std::string("New Folder") : fmt::format("New Folder {}", n));
        std::error_code error;
        if (!fs::exists(path, error)) {
            break;
        }
    }
    // A folder made by another writer after the probe answers the system's text.
    if (auto made = create_one_folder(path); !made) {
        return tl::make_unexpected(made.error());
    }
    return entry_of(path, base_dir);
}

// The order is fixed: entry first, then timestamps.
ordered_json to_json(const CreatedEntry& created) {
    return ordered_json::array({to_json(created.first), to_json(created.second)});
}

// Four elements by position: entry, timestamps, content, frontmatter. The content carries the
// final name, which may be numbered, but not the note's body.
ordered_json created_note_json(const CreatedNote& created) {
    const ordered_json content = {{"links", created.note.links},
                                  {"tasks", to_json(created.note.tasks)},
                                  {"tags", created.note.tags},
                                  {"category", created.category},
                                  {"name", created.name},
                                  {"content_stats", to_json(created.note.stats)}};
    return ordered_json::array({to_json(created.entry.first),
                                to_json(created.entry.second),
                                content,
                                frontmatter_json(created)});
}

// Same four positions as created_note_json, but the content holds the body under "markdown" and
// leaves out "name".
ordered_json copied_note_json(const CreatedNote& created) {
    const ordered_json content = {{"links", created.note.links},
                                  {"tasks", to_json(created.note.tasks)},
                                  {"markdown", created.note.body},
                                  {"tags", created.note.tags},
                                  {"category", created.category},
                                  {"content_stats", to_json(created.note.stats)}};
    return ordered_json::array({to_json(created.entry.first),
                                to_json(created.entry.second),
                                content,
                                frontmatter_json(created)});
}

}  // namespace vellaris::workspace
