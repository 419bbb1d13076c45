#pragma once

#include "lib/command_table.hpp"

namespace vellaris::workspace {

/// Adds the wiki-link rewrite, the references and the mention conversion.
void register_reference_commands(CommandTable& table);

}  // namespace vellaris::workspace
