#pragma once

#include <cstdint>
#include <string>

#include "lib/result.hpp"

namespace vellaris::ai {

/// The MCP stdio proxy: serves MCP on standard input and output and relays
/// an agent's tool calls to the application's tool bridge on `port`. The
/// token is `token` when it is not empty, else the environment's
/// VELLARIS_MCP_TOKEN, which it then removes. Ends when standard input ends.
Result<void> run_mcp_proxy(std::uint16_t port, const std::string& token);

}  // namespace vellaris::ai
