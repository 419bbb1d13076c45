// The shipped executable's side of the test-only control channel: none.

#include "windows/gtk/host_control.hpp"

namespace vellaris::windows::gtk {

std::unique_ptr<HostControl> start_test_control(ControlledHost& /*host*/) {
    return nullptr;
}

}  // namespace vellaris::windows::gtk
