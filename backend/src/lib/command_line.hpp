#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellaris {

inline constexpr std::string_view MCP_PROXY_OPTION = "--vellaris-mcp-proxy";
inline constexpr std::string_view INVALID_PROXY_ARGUMENTS = "Invalid Vellaris MCP proxy arguments";

struct ApplicationMode {};
struct ProxyMode {
    std::uint16_t port;
    std::string token;
};
struct InvalidProxyArguments {};

using LaunchMode = std::variant<ApplicationMode, ProxyMode, InvalidProxyArguments>;

/// The command-line scan, program path included as argument 0. The first
/// argument equal to the proxy option decides, wherever it stands; arguments
/// are compared as bytes, so text that is not valid UTF-8 cannot trip it.
LaunchMode scan_command_line(const std::vector<std::string>& arguments);

/// "0" to "65535" with at most one leading "+"; nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace vellaris
