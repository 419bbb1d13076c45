#pragma once

#include <string>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/command_table.hpp"
#include "sqlite/headings/heading_jobs.hpp"

namespace vellaris::sqlite {

/// Adds `sync_heading_index`, `get_indexed_note_headings` and
/// `remove_heading_workspace`; all of them share `state`'s lock.
void register_heading_index_commands(CommandTable& table, HeadingIndexState& state);

/// Brings the headings of some notes of a workspace in line with their files,
/// later, on the blocking pool: the refresh that note reads and deletes hand
/// over. Returns at once and never fails towards its caller.
void schedule_heading_index_refresh(HeadingIndexState& state,
                                    AppContext& app,
                                    const std::string& workspace_path,
                                    const std::vector<std::string>& note_paths);

/// The same for every note of the workspace (after the watcher lost events).
void schedule_full_heading_index_refresh(HeadingIndexState& state,
                                         AppContext& app,
                                         const std::string& workspace_path);

}  // namespace vellaris::sqlite
