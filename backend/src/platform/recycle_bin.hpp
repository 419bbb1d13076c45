#pragma once

#include <filesystem>

#include "lib/result.hpp"

namespace vellaris::platform {

/// Moves one file or folder, with everything in it, to the user's trash, where
/// it stays restorable. Never deletes permanently instead: when the trash
/// refuses the item, the answer is the trash's own text.
Result<void> move_to_recycle_bin(const std::filesystem::path& path);

}  // namespace vellaris::platform
