/*
 * Searches the skill folders of several agent tools, in the home folder and in the workspace, and
 * collects the SKILL.md files found there. device_skill_roots lists the places, and a single
 * Discovery walks them in turn, remembering visited folders, handled files and known skills across
 * all of them. Identical skills merge into one entry that names its sources. Problems with single
 * folders or files become warnings in the result, so the search itself goes on.
 */
#include "workspace/agent_skills/device_skills.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <tuple>
#include <unordered_set>

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "markdown/skills/skill_text.hpp"
#include "workspace/agent_skills/skills.hpp"

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

// Unset gives nothing, while a variable set to empty text still counts as set.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing sets them
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A path may hold bytes that are not UTF-8, which JSON text cannot carry; this form is for
// display, not for opening files.
std::string shown(const fs::path& path) {
    return decode_utf8_lossy(std::string(path.native()));
}

/// The canonical path, links followed, or the system's text.
Result<std::string> resolve(const fs::path& path) {
    // With a null buffer realpath allocates the result itself, so it has to be copied and freed
    // here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return fail(os_error_text(errno));
    }
    std::string out(resolved);
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    return out;
}

/// Whether a canonical path lies in or below a canonical root, by whole components.
bool is_inside(std::string_view root, std::string_view path) {
    // The root "/" already ends in the separator that the test below expects after the root. For
    // other roots that test matters: "/a/skills" contains "/a/skills/x" but not "/a/skills-old".
    if (root == "/") {
        return true;
    }
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

std::string_view file_name_of(std::string_view path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is returned.
    return path.substr(path.rfind('/') + 1);
}

/// One call's walk: the folders and files it has handled, across all roots.
class Discovery {
public:
    void walk_root(const SkillRoot& root) {
        struct stat info {};
        // A root that is not there is normal, since few devices have all these tools, so it is
        // passed over without a warning.
        if (::stat(root.path.c_str(), &info) != 0) {
            return;
        }
        auto resolved_root = resolve(root.path);
        if (!resolved_root) {
            warn("Could not access {}: {}", shown(root.path), resolved_root.error().message);
            return;
        }
        // Everything pushed is canonical already, so a folder is not resolved again.
        std::vector<std::string> stack{*resolved_root};
        while (!stack.empty()) {
            // Moved out before the pop, because walk_folder pushes onto the same stack and a
            // reference into it would not survive.
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            // A folder already visited is skipped, which ends cycles made by links. One reached
            // from two roots is walked once, under the label of the earlier root.
            if (!is_inside(*resolved_root, folder) || !m_visited.insert(folder).second) {
                continue;
            }
            walk_folder(folder, *resolved_root, root.label, stack);
        }
    }

    // Sorting has to wait until the walk is over: m_by_identity holds positions in the skills
    // list, and sorting would make them point at other entries. The && lets the result be moved
    // out of a Discovery that is no longer needed.
    DeviceSkillDiscovery finish() && {
        sort_skills_by_name(m_result.skills);
        return std::move(m_result);
    }

private:
    template <class... A>
    void warn(fmt::format_string<A...> format, A&&... args) {
        m_result.warnings.push_back(fmt::format(format, std::forward<A>(args)...));
    }

    void walk_folder(const std::string& folder,
                     const std::string& root,
                     std::string_view label,
                     std::vector<std::string>& stack) {
        DIR* listing = ::opendir(folder.c_str());
        if (listing == nullptr) {
            warn("Could not read {}: {}", shown(folder), os_error_text(errno));
            return;
        }
        while (true) {
            // readdir returns null both at the end and on an error, and just errno tells them
            // apart, so it is cleared before each call. An error ends this folder's listing but
            // keeps the entries already handled.
            errno = 0;
            const dirent* entry = ::readdir(listing);  // NOLINT(concurrency-mt-unsafe): own DIR
            if (entry == nullptr) {
                if (errno != 0) {
                    warn("Could not read an entry in {}: {}", shown(folder), os_error_text(errno));
                }
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            visit_entry(folder, name, entry->d_type, root, label, stack);
        }
        ::closedir(listing);
    }

    void visit_entry(const std::string& folder,
                     std::string_view name,
                     unsigned char type,
                     const std::string& root,
                     std::string_view label,
                     std::vector<std::string>& stack) {
        // Avoids a double slash directly below "/", which would not match the canonical form used
        // for comparison.
        std::string path =
            folder == "/" ? fmt::format("/{}", name) : fmt::format("{}/{}", folder, name);
        // Below a canonical folder only a link (or a type the listing did
        // not tell) can resolve anywhere but to its own path.
        const bool plain = type != DT_LNK && type != DT_UNKNOWN;
        std::string resolved = path;
        if (!plain) {
            auto followed = resolve(path);
            // A link whose target is missing ends here with a warning.
            if (!followed) {
                warn("Could not access {}: {}", shown(path), followed.error().message);
                return;
            }
            resolved = std::move(*followed);
        }
        // A link that leads out of the root is ignored silently, so a root yields nothing from
        // outside its own tree.
        if (!is_inside(root, resolved)) {
            return;
        }
        bool folder_entry = type == DT_DIR;
        if (!plain) {
            struct stat info {};
            // For a link the listing's type describes the link and not its target, so the target
            // is asked.
            folder_entry = ::stat(resolved.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (folder_entry) {
            stack.push_back(std::move(resolved));
            return;
        }
        // The name tested is the target's: a link "x.md" to a SKILL.md counts, and a link named
        // SKILL.md to "other.md" does not. m_seen holds canonical paths, so a file with several
        // links to it is read once.
        if (file_name_of(resolved) == "SKILL.md" && m_seen.insert(resolved).second) {
            add_skill_file(resolved, label);
        }
    }

    void add_skill_file(const std::string& path, std::string_view label) {
        auto skill = read_skill_file(path);
        if (!skill) {
            warn("Could not read {}: {}", shown(path), skill.error().message);
            return;
        }
        // Read a second time for the frontmatter's other keys.
        auto text = read_file(path, IfMissing::Fail, TEXT_READ_LIMIT);
        // Text that is not UTF-8 is turned into a read failure, so both cases share the warning
        // below.
        if (text && !is_valid_utf8(*text)) {
            text = fail("stream did not contain valid UTF-8");
        }
        if (!text) {
            warn("Could not read {}: {}", shown(path), text.error().message);
            return;
        }
        std::string content = markdown::device_skill_content(*text, skill->content);
        // The key copies its parts, which is needed because name, description and content are
        // moved into the new entry further down.
        auto key = std::make_tuple(skill->name, skill->description, content);
        // The same skill under .claude and .codex gives one entry with the sources "Claude" and
        // "Codex"; its id, filename and path stay those of the first find. A label already listed
        // is not added again, as when home and workspace both have it under .claude.
        if (const auto found = m_by_identity.find(key); found != m_by_identity.end()) {
            std::vector<std::string>& sources = m_result.skills[found->second].sources;
            if (std::find(sources.begin(), sources.end(), label) == sources.end()) {
                sources.emplace_back(label);
            }
            return;
        }
        // The size before the push is the index the new entry will get, so this line must stay
        // ahead of push_back.
        m_by_identity.emplace(std::move(key), m_result.skills.size());
        m_result.skills.push_back(DeviceSkill{std::move(skill->id),
                                              std::move(skill->name),
                                              std::move(skill->description),
                                              std::move(skill->filename),
                                              std::move(content),
                                              {std::string(label)},
                                              shown(path)});
    }

    DeviceSkillDiscovery m_result;
    std::unordered_set<std::string> m_visited;
    std::unordered_set<std::string> m_seen;
    // Name, description and content of each listed skill, mapped to its index in m_result.skills.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> m_by_identity;
};

}  // namespace

ordered_json to_json(const DeviceSkill& skill) {
    ordered_json out = ordered_json::object();
    out["id"] = skill.id;
    out["name"] = skill.name;
    out["description"] = skill.description;
    out["filename"] = skill.filename;
    out["content"] = skill.content;
    out["sources"] = skill.sources;
    out["path"] = skill.path;
    return out;
}

ordered_json to_json(const DeviceSkillDiscovery& discovery) {
    ordered_json skills = ordered_json::array();
    for (const DeviceSkill& skill : discovery.skills) {
        skills.push_back(to_json(skill));
    }
    return {{"skills", std::move(skills)}, {"warnings", discovery.warnings}};
}

DiscoveryEnvironment DiscoveryEnvironment::from_process() {
    // Filled by position, so the order has to match the members of DiscoveryEnvironment.
    return {environment_value("HOME"),
            environment_value("USERPROFILE"),
            environment_value("CLAUDE_CONFIG_DIR"),
            environment_value("CODEX_HOME"),
            environment_value("XDG_CONFIG_HOME")};
}

// Home roots come before workspace roots, and that order decides which copy of a duplicate
// supplies the path. With neither HOME nor USERPROFILE set, just the five workspace roots remain,
// even if one of the override variables is set.
std::vector<SkillRoot> device_skill_roots(const DiscoveryEnvironment& environment,
                                          std::string_view workspace_path) {
    std::vector<SkillRoot> roots;
    const std::optional<std::string>& home =
        environment.home ? environment.home : environment.user_profile;
    if (home) {
        const fs::path h(*home);
        roots.push_back({h / ".cursor" / "skills", "Cursor"});
        // An override replaces the tool's folder, not the home: CLAUDE_CONFIG_DIR=/c gives
        // /c/skills instead of .claude/skills under home.
        roots.push_back({environment.claude_config_dir
                             ? fs::path(*environment.claude_config_dir) / "skills"
                             : h / ".claude" / "skills",
                         "Claude"});
        roots.push_back({environment.codex_home ? fs::path(*environment.codex_home) / "skills"
                                                : h / ".codex" / "skills",
                         "Codex"});
        roots.push_back({h / ".agents" / "skills", "Agents"});
        // XDG_CONFIG_HOME stands for the general configuration folder, so "opencode" is still
        // added: /x gives /x/opencode/skills.
        roots.push_back({environment.xdg_config_home
                             ? fs::path(*environment.xdg_config_home) / "opencode" / "skills"
                             : h / ".config" / "opencode" / "skills",
                         "OpenCode"});
    }
    const fs::path workspace(workspace_path);
    roots.push_back({workspace / ".cursor" / "skills", "Cursor"});
    roots.push_back({workspace / ".claude" / "skills", "Claude"});
    roots.push_back({workspace / ".codex" / "skills", "Codex"});
    roots.push_back({workspace / ".agents" / "skills", "Agents"});
    roots.push_back({workspace / ".opencode" / "skills", "OpenCode"});
    return roots;
}

DeviceSkillDiscovery discover_device_skills(std::string_view workspace_path,
                                            const DiscoveryEnvironment& environment) {
    // One object for all roots; a new one per root would list the same skill several times.
    Discovery discovery;
    for (const SkillRoot& root : device_skill_roots(environment, workspace_path)) {
        discovery.walk_root(root);
    }
    return std::move(discovery).finish();
}

}  // namespace vellaris::workspace
