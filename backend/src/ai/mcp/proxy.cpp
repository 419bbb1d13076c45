#include "ai/mcp/proxy.hpp"

namespace vellaris::ai {

Result<void> run_mcp_proxy(std::uint16_t /*port*/, const std::string& /*token*/) {
    return fail("Vellaris MCP proxy is not available in this build");
}

}  // namespace vellaris::ai
