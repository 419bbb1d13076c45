#pragma once

#include <string>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/model_option.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::opencode {

/// The model names in the output of "models": each line (at LF, a CR before
/// it dropped) trimmed of white space, kept when it holds a "/" and no white
/// space; sorted by bytes, without repeats, each its own label. Invalid
/// UTF-8 is read as U+FFFD.
std::vector<CliModelOption> opencode_model_options(std::string output);

/// Runs "--pure models" in an isolated launch, for at most the model-list
/// limit, and answers its models.
Result<std::vector<CliModelOption>> opencode_model_list(AgentState& state);

}  // namespace vellaris::ai::opencode
