#pragma once

#include "lib/command_table.hpp"

namespace vellaris::shell {

/// `take_opened_file_urls` and `classify_opened_file`.
void register_shell_commands(CommandTable& table);

}  // namespace vellaris::shell
