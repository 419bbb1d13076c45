#pragma once

#include <string>
#include <string_view>

namespace vellaris::workspace {

/// The layout category of a file or folder from where it lies in the
/// workspace: "inbox", "weekly", "monthly", "daily", "templates",
/// "attachments", "files" or "notes". A byte-for-byte prefix test against the
/// workspace path as given, so a path spelled differently is "notes".
std::string detect_note_category(std::string_view path, std::string_view workspace_path);

}  // namespace vellaris::workspace
