#include "commands/dispatcher.hpp"
#include "lib/entry/program.hpp"
#include "lib/state_registry.hpp"

namespace vellaris {

int run(const std::vector<std::string>& /*arguments*/) {
    // The desktop host is not part of this build yet: the application
    // registers its managed state and ends.
    StateRegistry states;
    register_managed_state(states);
    return 0;
}

}  // namespace vellaris
