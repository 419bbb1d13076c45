#pragma once

#include "lib/command_table.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

/// The note reads: `read_and_extract`, `read_file`, `note_file_fingerprint`,
/// `get_note_outline`. `refresh` is handed each note read for its headings.
void register_note_commands(CommandTable& table, HeadingIndexRefresh refresh);

}  // namespace vellaris::workspace
