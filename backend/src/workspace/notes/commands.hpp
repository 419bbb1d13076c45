#pragma once

#include "lib/command_table.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

/// The note reads: the editor's read, any text file, a note's fingerprint and
/// its outline. `refresh` is handed each note that was read.
void register_note_commands(CommandTable& table, const HeadingIndexRefresh& refresh);

}  // namespace vellaris::workspace
