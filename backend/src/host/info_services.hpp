#pragma once

#include <filesystem>
#include <string_view>

#include "lib/args.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

/// "os": hostname, locale, os_type, platform, version.
Result<ordered_json> os_command(std::string_view command);

/// "app": name, version, identifier, bundle_type, supports_multiple_windows,
/// framework_version, register_listener, remove_listener.
Result<ordered_json> app_command(std::string_view command);

/// "path": basename, dirname, extname, is_absolute, join, normalize, resolve,
/// resolve_directory {directory, path?} (Home, Document, Download, Desktop,
/// Temp, AppData, AppLocalData, AppConfig, AppCache, AppLog).
Result<ordered_json>
path_command(std::string_view command, const Args& args, const std::filesystem::path& data_dir);

/// The user's documents folder: XDG's DOCUMENTS entry, else ~/Documents.
std::filesystem::path documents_dir();

}  // namespace vellaris::host
