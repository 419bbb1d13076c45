#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "ai/mcp/proxy.hpp"
#include "app/program.hpp"
#include "lib/command_line.hpp"

namespace vellaris::app {

int program_main(const std::vector<std::string>& arguments) {
    // A write to a pipe whose reader has gone (an agent that died) is an
    // error to report, not the end of the program; in both modes.
    std::signal(SIGPIPE, SIG_IGN);
    const LaunchMode mode = scan_command_line(arguments);
    if (const auto* proxy = std::get_if<ProxyMode>(&mode)) {
        if (auto done = ai::run_mcp_proxy(proxy->port, proxy->token); !done) {
            std::fprintf(stderr, "%s\n", done.error().message.c_str());
        }
        return 0;
    }
    if (std::holds_alternative<InvalidProxyArguments>(mode)) {
        std::fprintf(stderr,
                     "%.*s\n",
                     static_cast<int>(INVALID_PROXY_ARGUMENTS.size()),
                     INVALID_PROXY_ARGUMENTS.data());
        return 0;
    }
    return run(arguments);
}

}  // namespace vellaris::app

int main(int argc, char** argv) {
    // Arguments stay bytes: nothing here decodes them, so text that is not
    // valid UTF-8 passes through without harm.
    return vellaris::app::program_main(std::vector<std::string>(argv, argv + argc));
}
