#pragma once

// yaml-cpp under a byte and node budget. Frontmatter is a few hundred bytes,
// but aliases can make a tiny text expand past millions of nodes, so a text
// over either limit reads as not YAML at all.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace vellaris::markdown {

inline constexpr std::size_t YAML_BYTE_BUDGET = std::size_t{256} * 1024;
inline constexpr std::size_t YAML_NODE_BUDGET = 20'000;
inline constexpr std::size_t YAML_DEPTH_BUDGET = 100;

/// Whether a walk over `node` stays within the node and depth budgets (an
/// alias counts again each time it is reached).
bool yaml_within_budget(const YAML::Node& node);

/// The documents of `text` as YAML::LoadAll reads them (its exceptions
/// included), or none where LoadAll would never return: yaml-cpp 0.7 can
/// start a document on a token it does not consume (a "," at the top), and
/// then yields empty documents at that same place without end.
std::optional<std::vector<YAML::Node>> load_all_yaml(std::string_view text);

/// The documents of `text`, or none when it is not valid YAML or goes past
/// a budget.
std::optional<std::vector<YAML::Node>> load_yaml_within_budget(std::string_view text);

}  // namespace vellaris::markdown
