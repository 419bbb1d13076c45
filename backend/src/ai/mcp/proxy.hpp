#pragma once

#include <cstdint>
#include <string>

#include "lib/result.hpp"

namespace vellaris::ai {

/// The MCP stdio proxy: relays an agent's tool calls to the running
/// application's tool bridge on `port`, authenticated by `token`.
Result<void> run_mcp_proxy(std::uint16_t port, const std::string& token);

}  // namespace vellaris::ai
