#pragma once

// A workspace's agent skills: one Markdown file per skill, directly in
// `<workspacePath>/.vellaris/skills`, named by the skill's id. The folder is
// the only store; nothing is kept between calls.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/text/lowercase.hpp"

namespace vellaris::workspace {

struct Skill {
    std::string id;
    std::string name;
    std::string description;
    std::string filename;
    std::string content;
    static constexpr std::string_view NAME = "Skill";
    static constexpr auto FIELDS = std::make_tuple(field("id", &Skill::id),
                                                   field("name", &Skill::name),
                                                   field("description", &Skill::description),
                                                   field("filename", &Skill::filename),
                                                   field("content", &Skill::content));
};

ordered_json to_json(const Skill& skill);

struct SkillListing {
    std::vector<Skill> skills;
};

ordered_json to_json(const SkillListing& listing);

/// Whether a file name names a skill file: extension exactly "md", not just ".md".
bool is_skill_file_name(std::string_view name);

/// Reads one skill file: "stream did not contain valid UTF-8" for a file that
/// is not UTF-8, the system's text for other failures.
Result<Skill> read_skill_file(const std::filesystem::path& file);

/// Orders skills by their fully lower-cased names, by code point (the byte
/// order of UTF-8); equal names keep their order.
template <class T>
void sort_skills_by_name(std::vector<T>& skills) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(skills.size());
    for (T& skill : skills) {
        keyed.emplace_back(text::to_lowercase(skill.name), std::move(skill));
    }
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        skills[i] = std::move(keyed[i].second);
    }
}

/// The skills folder of a workspace that can be queried; creates nothing.
Result<std::filesystem::path> skills_folder_path(std::string_view workspace_path);

Result<SkillListing> read_skills(std::string_view workspace_path);
/// Stores the skill under the id its name gives (with "-2", "-3"… when that is
/// taken) and removes the file of its old id after the new one is written.
Result<Skill> write_skill(std::string_view workspace_path, const Skill& skill);
Result<void> delete_skill(std::string_view workspace_path, std::string_view id);
Result<void> ensure_skills_folder(std::string_view workspace_path);
/// Copies the source's skill files byte for byte over the target's.
Result<void> copy_skills(std::string_view source_workspace_path,
                         std::string_view target_workspace_path);

}  // namespace vellaris::workspace
