#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent_programs.hpp"
#include "ai/agent_state.hpp"
#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris {

template <>
struct EnumSpellings<ai::CliProvider> {
    static constexpr std::string_view NAME = "CliProvider";
    static constexpr std::array<std::string_view, 3> VALUES = {"codex", "claude", "opencode"};
};

}  // namespace vellaris

namespace vellaris::ai::accounts {

/// Whether an agent is installed and signed in.
struct CliAccountStatus {
    bool installed = false;
    bool configured = false;
    std::optional<std::string> auth_method;
    std::vector<std::string> providers;
};

ordered_json to_json(const CliAccountStatus& status);

/// The providers with usable credentials in an OpenCode `auth.json`: the
/// keys whose value has a "type" of "api", "oauth" or "wellknown", by bytes.
std::vector<std::string> opencode_auth_providers(const json& document);

/// `configured` and `authMethod` from Claude Code's "auth status" output.
CliAccountStatus claude_auth_status(std::string_view output, std::optional<int> exit_code);

Result<CliAccountStatus> cli_account_status(AgentState& state, CliProvider provider);

/// Opens a terminal emulator that runs the agent's sign-in command and then
/// the user's shell; answers once the terminal has started.
Result<void> cli_account_login(CliProvider provider);

}  // namespace vellaris::ai::accounts
