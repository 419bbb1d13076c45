#pragma once

#include <string>
#include <tuple>

#include "lib/decode.hpp"

namespace vellaris::workspace {

/// The arguments of the many workspace commands that take only the workspace's folder.
struct WorkspacePathArgs {
    std::string workspace_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &WorkspacePathArgs::workspace_path));
};

}  // namespace vellaris::workspace
