#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellaris::app {

/// Runs the MCP proxy when the command line selects it (or reports malformed
/// proxy arguments) and answers the exit status; nothing when the command
/// line is for the program itself.
std::optional<int> run_proxy_entry(const std::vector<std::string>& arguments);

}  // namespace vellaris::app
