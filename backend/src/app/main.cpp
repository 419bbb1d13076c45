#include <csignal>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "app/proxy_entry.hpp"

namespace vellaris::app {

int program_main(const std::vector<std::string>& arguments) {
    // A write to a pipe whose reader has gone (an agent that died) is an
    // error to report, not the end of the program; in both modes.
    std::signal(SIGPIPE, SIG_IGN);
    if (const auto status = run_proxy_entry(arguments)) {
        return *status;
    }
    return run(arguments);
}

}  // namespace vellaris::app

int main(int argc, char** argv) {
    // Arguments stay bytes: nothing here decodes them, so text that is not
    // valid UTF-8 passes through without harm.
    return vellaris::app::program_main(std::vector<std::string>(argv, argv + argc));
}
