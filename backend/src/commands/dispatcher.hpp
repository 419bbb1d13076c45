#pragma once

#include <string>

#include "lib/app_context.hpp"
#include "lib/command_table.hpp"

namespace vellaris {

/// Starts one call: a synchronous command runs to its end on this thread, an
/// asynchronous one is spawned on the runtime and this returns at once.
/// Answers false, without replying, when no command has that name.
bool dispatch_command(AppContext& app, const CommandTable& table, Invocation&& invocation);

/// The host's answer for a name that no command has.
std::string command_not_found_text(std::string_view name);

/// Every subsystem's commands, the dispatcher's own two included.
CommandTable build_command_table();

/// Creates and registers the seven managed state objects, in start-up order.
void register_managed_state(StateRegistry& states);

}  // namespace vellaris
