#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/cli_turn.hpp"
#include "ai/mcp/bridge.hpp"
#include "ai/mcp/records.hpp"
#include "lib/app_context.hpp"
#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::claude {

inline constexpr std::string_view CLAUDE_CODE_AI_EVENT = "vellaris://claude-code-ai";
inline constexpr std::string_view CLAUDE_CODE_LABEL = "Claude Code";
/// The file in the scratch folder that names the tool bridge's proxy.
inline constexpr std::string_view MCP_CONFIG_FILE = "mcp-config.json";

struct ClaudeCodeMessage {
    std::string role;
    std::string content;
    static constexpr std::string_view NAME = "ClaudeCodeMessage";
    static constexpr auto FIELDS = std::make_tuple(field("role", &ClaudeCodeMessage::role),
                                                   field("content", &ClaudeCodeMessage::content));
};

struct ClaudeCodeRequest {
    std::string request_id;
    std::optional<std::string> model;
    std::vector<ClaudeCodeMessage> messages;
    std::optional<std::vector<mcp::CliMcpToolSpec>> dynamic_tools;
    static constexpr std::string_view NAME = "ClaudeCodeRequest";
    static constexpr auto FIELDS =
        std::make_tuple(field("requestId", &ClaudeCodeRequest::request_id),
                        field("model", &ClaudeCodeRequest::model),
                        field("messages", &ClaudeCodeRequest::messages),
                        field("dynamicTools", &ClaudeCodeRequest::dynamic_tools));
};

/// The error text of one of Claude Code's JSON messages: the string "errors"
/// joined by "; ", else a non-empty "result", else the first well-formed text
/// block of "/message/content" when not empty, else the first of
/// "/error/data/message", "/error/message" and "error" that exists when it is
/// a non-empty string, else "Claude Code request failed".
std::string claude_error_text(const json& value);

/// The arguments after the program: the fixed options, then the tools (with
/// the configuration file's path) or an empty tool list, then the model.
std::vector<std::string> claude_code_arguments(const ClaudeCodeRequest& request,
                                               const std::optional<std::filesystem::path>& config);

/// The MCP configuration that names the proxy as the one server, keys sorted;
/// the token travels in the server's environment.
std::string mcp_config_text(const mcp::ProxyLaunch& launch);

/// The one input line (without its line feed), keys sorted, with `uuid`.
std::string input_line(const std::string& transcript, const std::string& uuid);

/// Runs one whole turn; success is the command's null.
Result<void> run_claude_code(AgentState& state, AppContext& app, const ClaudeCodeRequest& request);

/// Records a cancellation for the turn with `request_id`.
void claude_code_cancel_message(AgentState& state, const std::string& request_id);

}  // namespace vellaris::ai::claude
