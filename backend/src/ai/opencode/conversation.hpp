#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/mcp/bridge.hpp"
#include "ai/mcp/records.hpp"
#include "lib/app_context.hpp"
#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::opencode {

inline constexpr std::string_view OPENCODE_AI_EVENT = "vellaris://opencode-ai";
/// The file in the scratch folder's config folder that names the tools and the proxy.
inline constexpr std::string_view OPENCODE_CONFIG_FILE = "opencode.json";

struct OpenCodeMessage {
    std::string role;
    std::string content;
    static constexpr std::string_view NAME = "OpenCodeMessage";
    static constexpr auto FIELDS = std::make_tuple(field("role", &OpenCodeMessage::role),
                                                   field("content", &OpenCodeMessage::content));
};

struct OpenCodeRequest {
    std::string request_id;
    std::optional<std::string> model;
    std::vector<OpenCodeMessage> messages;
    std::optional<std::vector<mcp::CliMcpToolSpec>> dynamic_tools;
    static constexpr std::string_view NAME = "OpenCodeRequest";
    static constexpr auto FIELDS =
        std::make_tuple(field("requestId", &OpenCodeRequest::request_id),
                        field("model", &OpenCodeRequest::model),
                        field("messages", &OpenCodeRequest::messages),
                        field("dynamicTools", &OpenCodeRequest::dynamic_tools));
};

/// The arguments after the program: "--pure" before the "run" subcommand,
/// JSON output, the "vellaris" agent with tools, then the model when given.
std::vector<std::string> opencode_arguments(const OpenCodeRequest& request, bool with_tools);

/// `opencode.json`: an agent allowed the bridge's tools and nothing else, and
/// the proxy as its one MCP server; keys sorted, the token in the server's
/// environment.
std::string opencode_config_text(const std::vector<mcp::CliMcpToolSpec>& tools,
                                 const mcp::ProxyLaunch& launch);

/// The text of an "error" line: "/error/data/message", else
/// "/error/message", when a string (even empty), else "OpenCode request failed".
std::string opencode_error_text(const json& line);

/// Runs one whole turn; success is the command's null.
Result<void> run_opencode(AgentState& state, AppContext& app, const OpenCodeRequest& request);

/// Records a cancellation for the turn with `request_id`.
void opencode_cancel_message(AgentState& state, const std::string& request_id);

}  // namespace vellaris::ai::opencode
