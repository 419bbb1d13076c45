#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/model_option.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::claude {

/// One model entry: its "value" (a string other than "default") with the
/// label rule: the description up to its first " · " when that part is not
/// empty, else the display name (even empty), else the value. Nothing for
/// an entry that is skipped.
std::optional<CliModelOption> claude_model_option_from(const json& entry);

/// The entries at "/response/response/models" of a control response, in order.
std::vector<CliModelOption> claude_model_options(const json& response);

/// The "initialize" control request line (without its line feed), keys sorted.
std::string model_list_request_line(const std::string& request_id);

/// Asks Claude Code, under the run lock, for the models it offers.
Result<std::vector<CliModelOption>> claude_code_model_list(AgentState& state);

}  // namespace vellaris::ai::claude
