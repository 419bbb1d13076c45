#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris {

#ifdef VELLARIS_STAGING
inline constexpr std::string_view APP_IDENTIFIER = "app.vellaris.staging";
#else
inline constexpr std::string_view APP_IDENTIFIER = "app.vellaris";
#endif

inline constexpr std::string_view PRODUCT_NAME = "Vellaris";

/// The application's version text, as the updater and the agents are told it.
inline constexpr std::string_view APP_VERSION = "0.53.1";

inline constexpr std::string_view DATA_DIR_UNRESOLVED =
    "Failed to resolve app data directory: unknown path";

/// Where the data folder resolution looks: the environment and the home
/// folder of the account's password-database entry.
struct DataDirSources {
    std::function<std::optional<std::string>(const char* name)> environment;
    std::function<std::optional<std::string>()> account_home;
};

/// The application data folder, as the desktop's user data folder is found:
/// an explicit override (--data-dir), else VELLARIS_DATA_DIR, else
/// $XDG_DATA_HOME/<identifier>, else <home>/.local/share/<identifier> with the
/// home from HOME or else the password database. Only absolute places count
/// (a relative override is taken from the working folder); when none is
/// left, DATA_DIR_UNRESOLVED, rather than a guess that another user could reach.
Result<std::filesystem::path>
resolve_application_data_dir(const std::optional<std::filesystem::path>& override_dir,
                             const DataDirSources& sources);

/// The same over the process's own environment and account.
Result<std::filesystem::path>
application_data_dir(const std::optional<std::filesystem::path>& override_dir);

/// Creates the data folder (mode 0700) and its parents when missing.
Result<void> create_application_data_dir(const std::filesystem::path& data_dir);

/// The single-instance bus name: "org." and the identifier with "-" and "." as "_".
std::string single_instance_bus_name(std::string_view identifier);

}  // namespace vellaris
