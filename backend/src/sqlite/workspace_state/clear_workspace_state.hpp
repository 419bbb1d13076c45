#pragma once

#include <string_view>

#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// Deletes the workspace's folder-configuration rows, inbox sequence and
/// inline rewrites together, or none of them.
Result<void> clear_workspace_state(Connection& connection, std::string_view workspace_id);

}  // namespace vellaris::sqlite
