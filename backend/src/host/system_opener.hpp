#pragma once

#include <string>

#include "lib/result.hpp"
#include "platform/child_process.hpp"

namespace vellaris::host {

/// Opens a file or URL with the desktop's handler: `gio open`, else
/// `xdg-open`, with the target as one argument after "--" so it can never be
/// read as an option. Does not wait for the handler.
Result<void> open_with_system(const std::string& target);

/// The same, failing with the last helper's start failure (xdg-open's).
tl::expected<void, platform::StartFailure> launch_with_system(const std::string& target);

/// Shows `path` selected in the file manager over D-Bus
/// (org.freedesktop.FileManager1.ShowItems), else opens its folder.
Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace vellaris::host
