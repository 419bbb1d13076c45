#pragma once

#include "lib/command_table.hpp"

namespace vellaris::sqlite {

/// The commands on the workspace's catalogue of indexed property values.
void register_indexed_property_commands(CommandTable& table);

}  // namespace vellaris::sqlite
