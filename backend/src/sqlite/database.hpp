#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "lib/app_context.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// The version of the main schema that this program writes and reads.
inline constexpr std::int64_t SCHEMA_VERSION = 9;

/// The path of `vellaris.sqlite` in the application data folder ("unknown
/// path" without one). Creates no folder. The first successful call records
/// its answer for the rest of the process.
Result<std::filesystem::path> app_database_path(const AppContext& app);

/// The path that the first `app_database_path` call gave, if there was one.
std::optional<std::filesystem::path> recorded_app_database_path();

/// Opens a new connection for one job, creating the folder and the file when
/// missing, and migrates the file up to SCHEMA_VERSION. A failed migration
/// leaves the file at its earlier version; a newer file is refused with its
/// content and version unchanged.
Result<Connection> open_app_database(const std::filesystem::path& path);

}  // namespace vellaris::sqlite
