/*
 * Loads, saves, deletes and copies the Markdown skill files of a workspace, going to disk on each
 * call. Work on a single workspace starts at skills_folder_path, whose failure ends the call
 * before the disk is changed. Listing and copying share one directory walk that stops at the first
 * error, so one unreadable file fails the whole listing. Saving derives the id from the name,
 * finds a free file name, writes the new file and only then unlinks the old one, so a failed write
 * leaves the previous file in place.
 */
#include "workspace/agent_skills/skills.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "markdown/skills/skill_text.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

fs::path skills_folder_of(std::string_view workspace_path) {
    return fs::path(workspace_path) / ".vellaris" / "skills";
}

// Succeeds when the folder is already there. Missing parents are created too, so callers check the
// workspace path first; otherwise a mistyped path would become a new directory tree.
Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(os_error_text(error));
    }
    return {};
}

// Follows symbolic links: a link to a regular file counts, while a dangling link or a directory
// called "x.md" does not.
bool is_regular_file_followed(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Looks at the entry itself, so even a dangling link occupies its name and write_skill moves on to
// the next suffix.
bool exists_without_following(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

/// Runs `visit` on each skill file directly in `folder`, in listing order;
/// the first failure of the listing or of `visit` ends the walk.
template <class F>
Result<void> for_each_skill_file(const fs::path& folder, F visit) {
    // A failed open or increment also leaves the iterator at its end, so only this code, tested
    // again after the loop, tells a broken listing from a finished one.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        if (!is_skill_file_name(path.filename().native()) || !is_regular_file_followed(path)) {
            continue;
        }
        if (auto visited = visit(path); !visited) {
            return visited;
        }
    }
    if (error) {
        return fail(os_error_text(error));
    }
    return {};
}

/// The file name up to its last "." (a name whose only "." leads keeps it whole).
std::string_view file_stem(std::string_view name) {
    // "a.b.md" gives "a.b", and ".md" stays ".md".
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

Result<void> remove_if_present(const fs::path& file) {
    // A file that is already gone counts as removed, so deleting twice succeeds. For a link,
    // unlink drops the link and not its target.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return fail(os_error_text(errno));
    }
    return {};
}

}  // namespace

ordered_json to_json(const Skill& skill) {
    ordered_json out = ordered_json::object();
    out["id"] = skill.id;
    out["name"] = skill.name;
    out["description"] = skill.description;
    out["filename"] = skill.filename;
    out["content"] = skill.content;
    return out;
}

ordered_json to_json(const SkillListing& listing) {
    ordered_json skills = ordered_json::array();
    for (const Skill& skill : listing.skills) {
        skills.push_back(to_json(skill));
    }
    return {{"skills", std::move(skills)}};
}

bool is_skill_file_name(std::string_view name) {
    return name.ends_with(".md") && name != ".md";
}

Result<Skill> read_skill_file(const fs::path& file) {
    auto bytes = read_file(file, IfMissing::Fail, TEXT_READ_LIMIT);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    if (!is_valid_utf8(*bytes)) {
        return fail(std::string(NOT_UTF8));
    }
    // Kept in a named string because the stem below is a view into it.
    const std::string file_name = file.filename().native();
    const std::string_view stem = file_stem(file_name);
    Skill skill;
    // File names are raw bytes and need not be UTF-8. Such a name yields a placeholder id and an
    // empty filename, so that the strings put into JSON stay valid.
    skill.id = is_valid_utf8(stem) ? std::string(stem) : "untitled-skill";
    skill.filename = is_valid_utf8(file_name) ? file_name : "";
    markdown::SkillText text = markdown::read_skill_text(*bytes);
    // A name made only of white space counts as missing, and the title is then built from the id.
    // Any other name is kept untrimmed.
    skill.name = text.name && !trim_white_space(*text.name).empty()
                     ? std::move(*text.name)
                     : markdown::title_from_skill_id(skill.id);
    skill.description = std::move(text.description).value_or("");
    skill.content = std::move(text.content);
    return skill;
}

Result<fs::path> skills_folder_path(std::string_view workspace_path) {
    if (auto workspace = require_workspace_path(workspace_path); !workspace) {
        return tl::make_unexpected(workspace.error());
    }
    return skills_folder_of(workspace_path);
}

Result<SkillListing> read_skills(std::string_view workspace_path) {
    auto folder = skills_folder_path(workspace_path);
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    // Creating the folder first makes a workspace without skills give an empty listing instead of
    // a listing error.
    if (auto created = create_folder(*folder); !created) {
        return tl::make_unexpected(created.error());
    }
    SkillListing listing;
    auto listed = for_each_skill_file(*folder, [&listing](const fs::path& file) -> Result<void> {
        auto skill = read_skill_file(file);
        if (!skill) {
            return tl::make_unexpected(skill.error());
        }
        listing.skills.push_back(std::move(*skill));
        return {};
    });
    if (!listed) {
        return tl::make_unexpected(listed.error());
    }
    // Directory order is unspecified, so the listing is sorted before it is returned.
    sort_skills_by_name(listing.skills);
    return listing;
}

Result<Skill> write_skill(std::string_view workspace_path, const Skill& skill) {
    auto folder = skills_folder_path(workspace_path);
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    if (auto created = create_folder(*folder); !created) {
        return tl::make_unexpected(created.error());
    }
    // An empty id means a new skill. Any other id is validated before it becomes part of the path
    // that is unlinked at the end.
    const std::string old_id(trim_white_space(skill.id));
    if (!old_id.empty()) {
        if (auto valid = markdown::validate_skill_id(old_id); !valid) {
            return tl::make_unexpected(valid.error());
        }
    }
    Skill stored;
    stored.name = trim_white_space(skill.name);
    stored.description = trim_white_space(skill.description);
    stored.content = trim_white_space(skill.content);
    const std::string base = markdown::skill_id_from_name(stored.name);
    stored.id = base;
    // The skill's own old file does not count as taken. With plan.md and plan-2.md present and
    // base "plan", a new skill becomes "plan-3", while one whose old id is "plan-2" stops at
    // "plan-2" and overwrites itself.
    for (int suffix = 2;
         stored.id != old_id && exists_without_following(*folder / (stored.id + ".md"));
         ++suffix) {
        stored.id = fmt::format("{}-{}", base, suffix);
    }
    stored.filename = stored.id + ".md";
    // A link in the file's place is replaced, never written through: a
    // skill's save changes nothing outside the skills folder.
    const std::string text =
        markdown::skill_file_text(stored.name, stored.description, stored.content);
    if (auto written =
            replace_file_atomically(*folder / stored.filename, text, LinkInPlace::Replace);
        !written) {
        return tl::make_unexpected(written.error());
    }
    // With an unchanged id the write has already replaced the old file, and unlinking it here
    // would delete what was just saved.
    if (!old_id.empty() && old_id != stored.id) {
        if (auto removed = remove_if_present(*folder / (old_id + ".md")); !removed) {
            return tl::make_unexpected(removed.error());
        }
    }
    return stored;
}

Result<void> delete_skill(std::string_view workspace_path, std::string_view id) {
    auto folder = skills_folder_path(workspace_path);
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    const std::string_view trimmed = trim_white_space(id);
    // The id must pass validation before it is joined into a path to unlink.
    if (auto valid = markdown::validate_skill_id(trimmed); !valid) {
        return valid;
    }
    return remove_if_present(*folder / fmt::format("{}.md", trimmed));
}

Result<void> ensure_skills_folder(std::string_view workspace_path) {
    auto folder = skills_folder_path(workspace_path);
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    return create_folder(*folder);
}

Result<void> copy_skills(std::string_view source_workspace_path,
                         std::string_view target_workspace_path) {
    struct stat info {};
    if (::stat(std::string(target_workspace_path).c_str(), &info) != 0) {
        return fail(fmt::format("Target workspace path does not exist: {}", target_workspace_path));
    }
    const fs::path source = skills_folder_of(source_workspace_path);
    // A source without a skills folder is a success with nothing to copy, and the target gets no
    // folder.
    if (::stat(source.c_str(), &info) != 0) {
        return {};
    }
    const fs::path target = skills_folder_of(target_workspace_path);
    if (auto created = create_folder(target); !created) {
        return created;
    }
    // Target files with other names stay as they are. A failure midway keeps the files copied so
    // far.
    return for_each_skill_file(source, [&target](const fs::path& file) -> Result<void> {
        auto bytes = read_file(file, IfMissing::Fail, TEXT_READ_LIMIT);
        if (!bytes) {
            return tl::make_unexpected(bytes.error());
        }
        return replace_file_atomically(target / file.filename(), *bytes, LinkInPlace::Replace);
    });
}

}  // namespace vellaris::workspace
