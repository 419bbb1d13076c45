#pragma once

#include "lib/command_table.hpp"

namespace vellaris::sqlite {

/// The `chat_history` command: the per-workspace store of the assistant's
/// conversations.
void register_chat_history_commands(CommandTable& table);

}  // namespace vellaris::sqlite
