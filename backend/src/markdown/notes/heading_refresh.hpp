#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.hpp"

namespace vellaris::markdown {

/// The notes a refresh covers: workspace-relative paths of notes and folders,
/// or no list for the whole workspace (after the watcher lost events). An
/// empty list covers nothing.
using NotePathList = std::optional<std::vector<std::string>>;

/// Brings the heading index of some notes of a workspace in line with their
/// files, later, in the background. The heading index lives above this module,
/// so it installs its refresh here when it registers its commands.
using HeadingIndexRefresh = std::function<void(
    AppContext& app, const std::string& workspace_path, const NotePathList& ids)>;

/// Replaces the refresh and answers the one it replaced; an empty function
/// turns refreshing off.
HeadingIndexRefresh set_heading_index_refresh(HeadingIndexRefresh refresh);

/// Hands the notes to the installed refresh (by default nothing happens).
/// Returns at once and never fails towards its caller.
void schedule_heading_index_refresh(AppContext& app,
                                    const std::string& workspace_path,
                                    const NotePathList& ids);

}  // namespace vellaris::markdown
