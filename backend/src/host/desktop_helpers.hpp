#pragma once

#include <string>
#include <string_view>

#include "lib/command_table.hpp"

namespace vellaris::host {

/// "mailto:?subject={}&body={}" with both texts percent-encoded byte for byte
/// (only ASCII letters, digits, "-", ".", "_" and "~" kept).
std::string build_mailto_url(std::string_view subject, std::string_view body);

/// `show_in_folder`, `open_email_client`, `get_preferred_device_name` and `merge_pdf_files`.
void register_desktop_helper_commands(CommandTable& table);

}  // namespace vellaris::host
