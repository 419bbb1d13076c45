#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellaris {

#ifdef VELLARIS_STAGING
inline constexpr std::string_view APP_IDENTIFIER = "app.vellaris.staging";
#else
inline constexpr std::string_view APP_IDENTIFIER = "app.vellaris";
#endif

inline constexpr std::string_view PRODUCT_NAME = "Vellaris";

/// The application data folder: an explicit override (--data-dir), else
/// VELLARIS_DATA_DIR, else $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::filesystem::path
application_data_dir(const std::optional<std::filesystem::path>& override_dir);

/// The single-instance bus name: "org." and the identifier with "-" and "." as "_".
std::string single_instance_bus_name(std::string_view identifier);

}  // namespace vellaris
