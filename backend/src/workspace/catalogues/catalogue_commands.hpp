#pragma once

#include "lib/command_table.hpp"

namespace vellaris::workspace {

/// The note type, property catalogue and saved view commands. Each reads and
/// writes its file inside its own task on an async worker.
void register_catalogue_commands(CommandTable& table);

}  // namespace vellaris::workspace
