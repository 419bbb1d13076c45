#include <cstdio>

#include "commands/dispatcher.hpp"
#include "lib/entry/program.hpp"
#include "lib/shell/app_config.hpp"
#include "lib/state_registry.hpp"
#include "windows/gtk/assets/asset_table.hpp"
#include "windows/gtk/desktop_host.hpp"

namespace vellaris {
namespace {

// A start-up that cannot go on ends like a failed assertion would.
constexpr int FATAL_STATUS = 101;

}  // namespace

int run(const std::vector<std::string>& arguments) {
    // 1. The embedded asset table.
    const shell::EmbeddedAssets& assets = windows::gtk::embedded_assets();

    // 2. The configuration, built on a thread of its own with an 8 MiB stack.
    auto config = shell::spawn_context_thread(assets);
    if (!config) {
        if (config.error().kind == shell::ContextFailure::ThreadNotCreated) {
            std::fprintf(stderr, "%s\n", config.error().message.c_str());
        } else {
            std::fprintf(stderr,
                         "[vellaris] The generated application context failed during its "
                         "creation: %s\n",
                         config.error().message.c_str());
        }
        return FATAL_STATUS;
    }

    // 3 and 4. The managed state objects, in their order.
    StateRegistry states;
    register_managed_state(states);

    // 5 to 8. Host services, the setup step, the dispatcher and the event loop.
    return windows::gtk::run_desktop({arguments, std::move(*config), states, nullptr});
}

}  // namespace vellaris
