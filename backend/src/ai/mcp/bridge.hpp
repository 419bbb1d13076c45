#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/mcp/records.hpp"
#include "lib/app_context.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::mcp {

/// The proxy's token travels in its environment, which only its owner can
/// read, never on its command line, which every local user can.
inline constexpr std::string_view TOKEN_VARIABLE = "VELLARIS_MCP_TOKEN";

/// Nothing may make the bridge hold more than this before it knows the peer.
inline constexpr std::size_t MAX_HELLO_BYTES = 4096;

inline constexpr std::string_view TOOL_CALL_TIMED_OUT_TEXT = "Vellaris tool call timed out";

/// How an agent is to start the proxy: the running executable with the proxy
/// option, the port and an empty token argument, and the token in the environment.
struct ProxyLaunch {
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
};

/// Opens a loopback listener for one agent request and starts its bridge task,
/// which serves one authenticated proxy and ends by itself.
/// `provider_id` names the tool-call event: "vellaris://{provider_id}-ai-tool-call".
Result<ProxyLaunch> start_tool_bridge(AgentState& state,
                                      AppContext& app,
                                      const std::string& request_id,
                                      const std::vector<CliMcpToolSpec>& tools,
                                      std::string_view provider_id);

/// Hands the interface's result to the bridge that waits for the call.
Result<void> cli_mcp_submit_tool_result(AgentState& state,
                                        const CliMcpSubmitToolResultRequest& request);

/// Compares in time that depends on the lengths only, not on where the texts differ.
bool tokens_match(std::string_view expected, std::string_view given);

/// Reads one line as `T`, keys in any order, unknown keys ignored; a missing
/// or repeated key or a wrong type is the error.
template <class T>
Result<T> read_record_line(std::string_view line) {
    auto document = parse_json(line);
    if (!document) {
        return tl::make_unexpected(document.error());
    }
    return decode<T>(document->root, *document);
}

/// Writes all of `bytes` to the socket, never raising SIGPIPE.
Result<void> send_all(int fd, std::string_view bytes);

}  // namespace vellaris::ai::mcp
