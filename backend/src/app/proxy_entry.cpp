/*
 * Turns the scanned command line into an exit status when proxy mode or malformed proxy arguments
 * are found, and into nothing when the application should start.
 */
#include "app/proxy_entry.hpp"

#include <cstdio>
#include <variant>

#include "ai/mcp/proxy.hpp"
#include "lib/command_line.hpp"

namespace vellaris::app {

std::optional<int> run_proxy_entry(const std::vector<std::string>& arguments) {
    const LaunchMode mode = scan_command_line(arguments);
    if (const auto* proxy = std::get_if<ProxyMode>(&mode)) {
        if (auto done = ai::run_mcp_proxy(proxy->port, proxy->token); !done) {
            std::fprintf(stderr, "%s\n", done.error().message.c_str());
        }
        // A proxy run that ended in an error also exits with 0; the message on stderr is what
        // tells the two apart.
        return 0;
    }
    if (std::holds_alternative<InvalidProxyArguments>(mode)) {
        std::fprintf(stderr,
                     "%.*s\n",
                     static_cast<int>(INVALID_PROXY_ARGUMENTS.size()),
                     INVALID_PROXY_ARGUMENTS.data());
        return 0;
    }
    return std::nullopt;
}

}  // namespace vellaris::app
