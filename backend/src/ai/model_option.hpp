#pragma once

#include <string>

#include "lib/json.hpp"

namespace vellaris::ai {

/// `CliModelOption`: one entry of the Claude Code and OpenCode model lists.
struct CliModelOption {
    std::string value;
    std::string label;
};

inline ordered_json to_json(const CliModelOption& option) {
    return {{"value", option.value}, {"label", option.label}};
}

}  // namespace vellaris::ai
