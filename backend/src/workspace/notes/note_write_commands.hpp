#pragma once

#include "lib/command_table.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

/// The note writers: the checked save, the note and template creators and
/// the folder creators. `refresh` is handed the notes whose headings changed.
void register_note_write_commands(CommandTable& table, const HeadingIndexRefresh& refresh);

}  // namespace vellaris::workspace
