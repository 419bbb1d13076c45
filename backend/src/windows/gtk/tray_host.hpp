#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "windows/tray/tray_icon.hpp"

namespace vellaris::windows::gtk {

/// The theme GTK's settings ask for, which WebKitGTK also turns into the
/// pages' `prefers-color-scheme`: dark for `gtk-application-prefer-dark-theme`
/// or a theme name ending in "-dark" or ":dark", else light.
TrayTheme settings_theme();

/// Where the icon's pictures are written: $XDG_RUNTIME_DIR/<identifier>, else
/// the data folder.
std::filesystem::path tray_picture_folder(const std::string& identifier,
                                          const std::filesystem::path& data_dir);

/// Makes status icons (StatusNotifierItem, menu over dbusmenu) named by the
/// application identifier, whose pictures go to `folder`; chosen entries go
/// to `on_menu` on the main thread.
TrayIconFactory ayatana_tray_factory(std::string identifier,
                                     std::filesystem::path folder,
                                     std::function<void(const std::string& menu_id)> on_menu);

/// Calls `changed` on the main thread whenever GTK's theme settings change;
/// the returned function stops it.
std::function<void()> watch_theme_settings(std::function<void()> changed);

}  // namespace vellaris::windows::gtk
