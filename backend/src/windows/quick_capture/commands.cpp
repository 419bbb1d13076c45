/*
 * Exposes the double-modifier gesture as two commands: one answers from the environment whether
 * the session supports it, the other switches it on or off through the shared state.
 */
#include "windows/quick_capture/commands.hpp"

#include <cstdlib>

namespace vellaris::windows {
namespace {

struct SetEnabledArgs {
    bool enabled = false;
    static constexpr auto FIELDS = std::make_tuple(field("enabled", &SetEnabledArgs::enabled));
};

}  // namespace

void register_quick_capture_commands(CommandTable& table, DoubleModifierQuickCaptureState& state) {
    table.add_sync<NoArgs>("is_double_modifier_quick_capture_supported",
                           [](CommandCall&, const NoArgs&) -> Result<bool> {
                               // Nothing in the process sets the environment.
                               return double_modifier_supported([](const char* name) {
                                   // NOLINTNEXTLINE(concurrency-mt-unsafe)
                                   return std::getenv(name);
                               });
                           });
    // The handler refers to the state, which must outlive the table. Support is not tested here:
    // in a Wayland session enabling still succeeds, and the watch thread then reports the gesture
    // unavailable and idles.
    table.add_sync<SetEnabledArgs>("set_double_modifier_quick_capture_enabled",
                                   [&state](CommandCall& call, const SetEnabledArgs& args) {
                                       return state.set_enabled(args.enabled, call.app.events);
                                   });
}

}  // namespace vellaris::windows
