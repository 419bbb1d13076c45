/*
 * Decides from the argument list whether to start the application or the proxy. Without the option
 * it is the application; with it, the next two arguments must be a port and a token, and whatever
 * follows them is ignored. A missing or malformed value gives the invalid mode and never falls
 * back to the application.
 */
#include "lib/command_line.hpp"

#include <algorithm>

namespace vellaris {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // Five digits at most keeps the arithmetic far from overflow.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Five digits still allow values up to 99999, so "70000" is refused here, while "+00080" gives
    // 80.
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

LaunchMode scan_command_line(const std::vector<std::string>& arguments) {
    const auto option = std::find(arguments.begin(), arguments.end(), MCP_PROXY_OPTION);
    if (option == arguments.end()) {
        return ApplicationMode{};
    }
    const auto port_at = option + 1;
    if (port_at == arguments.end()) {
        return InvalidProxyArguments{};
    }
    const auto port = parse_port(*port_at);
    if (!port) {
        return InvalidProxyArguments{};
    }
    const auto token_at = port_at + 1;
    if (token_at == arguments.end()) {
        return InvalidProxyArguments{};
    }
    return ProxyMode{*port, *token_at};
}

}  // namespace vellaris
