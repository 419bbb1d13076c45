#include "markdown/yaml_budget.hpp"

#include <sstream>
#include <string>

#include <yaml-cpp/eventhandler.h>

namespace vellaris::markdown {
namespace {

// The depth bound matters as much as the count: an alias inside its own
// anchor ("a: &a [*a]") makes a cycle, and a walk down it would run out of
// stack long before it ran out of nodes.
bool count_nodes(const YAML::Node& node, std::size_t& nodes, std::size_t depth) {
    if (++nodes > YAML_NODE_BUDGET || depth > YAML_DEPTH_BUDGET) {
        return false;
    }
    if (node.IsSequence()) {
        for (const YAML::Node& item : node) {
            if (!count_nodes(item, nodes, depth + 1)) {
                return false;
            }
        }
    } else if (node.IsMap()) {
        for (const auto& entry : node) {
            if (!count_nodes(entry.first, nodes, depth + 1) ||
                !count_nodes(entry.second, nodes, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

// Follows only where each document starts: a document that starts where the
// one before it started means the parser no longer moves on.
class DocumentProgress final : public YAML::EventHandler {
public:
    bool stuck() const { return m_stuck; }

    void OnDocumentStart(const YAML::Mark& mark) override {
        m_stuck = m_started && mark.pos <= m_last_start;
        m_started = true;
        m_last_start = mark.pos;
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void
    OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&,
                         const std::string&,
                         YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&,
                    const std::string&,
                    YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

private:
    bool m_started = false;
    bool m_stuck = false;
    int m_last_start = 0;
};

}  // namespace

std::optional<std::vector<YAML::Node>> load_all_yaml(std::string_view text) {
    const std::string owned(text);
    {
        std::istringstream stream(owned);
        YAML::Parser parser(stream);
        DocumentProgress progress;
        while (parser.HandleNextDocument(progress)) {
            if (progress.stuck()) {
                return std::nullopt;
            }
        }
    }
    return YAML::LoadAll(owned);
}

bool yaml_within_budget(const YAML::Node& node) {
    std::size_t nodes = 0;
    return count_nodes(node, nodes, 0);
}

std::optional<std::vector<YAML::Node>> load_yaml_within_budget(std::string_view text) {
    if (text.size() > YAML_BYTE_BUDGET) {
        return std::nullopt;
    }
    try {
        auto documents = load_all_yaml(text);
        if (!documents) {
            return std::nullopt;
        }
        std::size_t nodes = 0;
        for (const YAML::Node& document : *documents) {
            if (!count_nodes(document, nodes, 0)) {
                return std::nullopt;
            }
        }
        return documents;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

}  // namespace vellaris::markdown
