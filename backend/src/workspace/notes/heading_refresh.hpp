#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/app_context.hpp"

namespace vellaris::workspace {

/// Brings the heading index of some notes of a workspace in line with their
/// files, later, in the background; it must return at once and never fail
/// towards its caller. The heading index lives above this folder, so the
/// back end hands its refresh in when it is built; empty, nothing is refreshed.
using HeadingIndexRefresh = std::function<void(
    AppContext& app, const std::string& workspace_path, const std::vector<std::string>& ids)>;

}  // namespace vellaris::workspace
