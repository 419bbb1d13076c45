#include "markdown/yaml_budget.hpp"

#include <string>

namespace vellaris::markdown {
namespace {

bool count_nodes(const YAML::Node& node, std::size_t& nodes) {
    if (++nodes > YAML_NODE_BUDGET) {
        return false;
    }
    if (node.IsSequence()) {
        for (const YAML::Node& item : node) {
            if (!count_nodes(item, nodes)) {
                return false;
            }
        }
    } else if (node.IsMap()) {
        for (const auto& entry : node) {
            if (!count_nodes(entry.first, nodes) || !count_nodes(entry.second, nodes)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool yaml_within_budget(const YAML::Node& node) {
    std::size_t nodes = 0;
    return count_nodes(node, nodes);
}

std::optional<std::vector<YAML::Node>> load_yaml_within_budget(std::string_view text) {
    if (text.size() > YAML_BYTE_BUDGET) {
        return std::nullopt;
    }
    try {
        std::vector<YAML::Node> documents = YAML::LoadAll(std::string(text));
        std::size_t nodes = 0;
        for (const YAML::Node& document : documents) {
            if (!count_nodes(document, nodes)) {
                return std::nullopt;
            }
        }
        return documents;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

}  // namespace vellaris::markdown
