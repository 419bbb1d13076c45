#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent_state.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::codex {

/// One model the app-server offers.
struct CodexModelOption {
    std::string value;
    std::string label;
    bool is_default = false;
    std::vector<std::string> supported_reasoning_efforts;
    std::optional<std::string> default_reasoning_effort;
};

struct CodexRateLimits {
    std::optional<std::string> plan_type;
    std::optional<double> primary_used_percent;
    std::optional<double> secondary_used_percent;
    std::optional<std::string> rate_limit_reached_type;
};

struct CodexAccountStatus {
    bool configured = false;
    std::optional<std::string> auth_method;
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    bool requires_openai_auth = false;
};

ordered_json to_json(const CodexModelOption& option);
ordered_json to_json(const CodexRateLimits& limits);
ordered_json to_json(const CodexAccountStatus& status);

/// Starts an app-server, shakes hands, sends one request (id 2) and reads its
/// answer; the process group is killed and reaped on every way out, and then
/// the held `result` (or error text) is answered.
Result<json> codex_one_shot_request(AgentState& state, std::string_view method, const json& params);

/// The option of one "model/list" element, or nothing when it is skipped.
std::optional<CodexModelOption> codex_model_option_from(const json& element);
/// The options of a "model/list" result's `data`, in order.
std::vector<CodexModelOption> codex_model_options(const json& result);
CodexRateLimits codex_rate_limits_from(const json& result);
CodexAccountStatus codex_account_status_from(const json& result);

Result<std::vector<CodexModelOption>> codex_model_list(AgentState& state);
Result<CodexRateLimits> codex_rate_limits(AgentState& state);
Result<CodexAccountStatus> codex_account_status(AgentState& state);

}  // namespace vellaris::ai::codex
