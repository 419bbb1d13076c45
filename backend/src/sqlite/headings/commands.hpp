#pragma once

#include "lib/command_table.hpp"
#include "sqlite/headings/heading_jobs.hpp"

namespace vellaris::sqlite {

/// Adds `sync_heading_index`, `get_indexed_note_headings` and
/// `remove_heading_workspace`, and installs the background refresh that note
/// reads schedule; all of them share `state`'s lock.
void register_heading_index_commands(CommandTable& table, HeadingIndexState& state);

}  // namespace vellaris::sqlite
