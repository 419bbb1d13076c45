#pragma once

#include <string>
#include <string_view>

namespace vellaris::windows {

/// The first 16 bytes of the SHA-256 of `file_id`, as 32 lowercase hex digits.
std::string note_window_key(std::string_view file_id);

/// Keeps ASCII letters, digits and "-._~"; every other byte becomes %XX.
std::string percent_encode_component(std::string_view text);

std::string workspace_window_label(std::string_view workspace_uuid);
std::string workspace_window_route(std::string_view workspace_uuid, std::string_view route);
std::string note_window_label(std::string_view workspace_uuid, std::string_view file_id);
std::string note_window_route(std::string_view workspace_uuid, std::string_view file_id);

}  // namespace vellaris::windows
