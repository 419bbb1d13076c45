#pragma once

#include <memory>

#include "lib/command_table.hpp"
#include "sqlite/headings/heading_jobs.hpp"

namespace vellaris::sqlite {

/// Adds `sync_heading_index`, `get_indexed_note_headings` and
/// `remove_heading_workspace`, and installs the background refresh, all on `state`.
void register_heading_index_commands(CommandTable& table,
                                     const std::shared_ptr<HeadingIndexState>& state);

}  // namespace vellaris::sqlite
