#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::platform {

/// Where the user's desktop entries and default-application list live.
struct DesktopFolders {
    std::filesystem::path applications;  ///< $XDG_DATA_HOME/applications
    std::filesystem::path config;        ///< $XDG_CONFIG_HOME, holding mimeapps.list
};

/// The folders from XDG_DATA_HOME, XDG_CONFIG_HOME and HOME.
DesktopFolders desktop_folders();

/// The running executable's absolute path.
Result<std::filesystem::path> executable_path();

/// One argument of an Exec line, quoted by the Desktop Entry rules and escaped
/// for the key file.
std::string quote_exec_argument(std::string_view argument);

/// The desktop entry that opens `executable` with a link of `scheme`.
std::string desktop_entry_text(std::string_view product_name,
                               const std::filesystem::path& executable,
                               std::string_view scheme);

/// `mimeapps.list` with the scheme's default handler set to `desktop_file`,
/// every other line kept.
std::string with_default_scheme_handler(std::string_view mimeapps,
                                        std::string_view scheme,
                                        std::string_view desktop_file);

/// Writes "<identifier>.desktop" and makes it the user's default handler of
/// `scheme` in mimeapps.list; both files are replaced whole, every time.
Result<void> register_url_scheme(const DesktopFolders& folders,
                                 std::string_view identifier,
                                 std::string_view product_name,
                                 std::string_view scheme,
                                 const std::filesystem::path& executable);

}  // namespace vellaris::platform
