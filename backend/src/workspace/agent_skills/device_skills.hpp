#pragma once

// Skills that other AI agent tools keep on this computer, in the user's home
// folder and in the workspace, found by walking their skill folders for files
// named "SKILL.md". Read only: discovery never writes and never fails; every
// problem becomes a warning.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace vellaris::workspace {

struct DeviceSkill {
    std::string id;
    std::string name;
    std::string description;
    std::string filename;
    /// The instructions, with frontmatter keys other than name and description in front.
    std::string content;
    /// The labels of the roots that hold this skill, each once, in the order found.
    std::vector<std::string> sources;
    /// The resolved path of the first file found.
    std::string path;
};

struct DeviceSkillDiscovery {
    std::vector<DeviceSkill> skills;
    std::vector<std::string> warnings;
};

ordered_json to_json(const DeviceSkill& skill);
ordered_json to_json(const DeviceSkillDiscovery& discovery);

/// The environment variables discovery reads, each absent when unset.
struct DiscoveryEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> user_profile;
    std::optional<std::string> claude_config_dir;
    std::optional<std::string> codex_home;
    std::optional<std::string> xdg_config_home;

    static DiscoveryEnvironment from_process();
};

struct SkillRoot {
    std::filesystem::path path;
    std::string_view label;
};

/// The folders searched, in order: the five of the home folder (only when
/// HOME or USERPROFILE is set), then the five of the workspace.
std::vector<SkillRoot> device_skill_roots(const DiscoveryEnvironment& environment,
                                          std::string_view workspace_path);

/// Every SKILL.md below the roots, one entry per distinct skill, sorted as
/// the workspace's skills are.
DeviceSkillDiscovery discover_device_skills(std::string_view workspace_path,
                                            const DiscoveryEnvironment& environment);

}  // namespace vellaris::workspace
