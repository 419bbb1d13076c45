/*
 * Finds the data folder by trying sources in a fixed order, creates it, and derives a bus name
 * from an identifier. The resolution takes its sources as callables, so the same order runs over
 * the real process or over supplied values. Resolving creates nothing on disk; creation is a
 * separate step that takes the resolved path.
 */
#include "lib/app_identity.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"

namespace vellaris {
namespace {

// A missing, empty or relative value counts as unset, which lets the caller go on to its next
// source.
std::optional<std::filesystem::path> absolute_path(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::filesystem::path path(*text);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up only
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> process_account_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest, hence the 16384-byte fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means that the account has no entry. pw_dir points into
    // buffer, so the result has to be a copy.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path>
resolve_application_data_dir(const std::optional<std::filesystem::path>& override_dir,
                             const DataDirSources& sources) {
    if (override_dir && !override_dir->empty()) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(*override_dir, error);
        if (error) {
            return fail(std::string(DATA_DIR_UNRESOLVED));
        }
        return absolute;
    }
    if (auto from_env = sources.environment("VELLARIS_DATA_DIR"); from_env && !from_env->empty()) {
        // The second pass takes the override branch, so a relative value is resolved against the
        // working folder and the recursion ends there.
        return resolve_application_data_dir(std::filesystem::path(*from_env), sources);
    }
    const std::string identifier(APP_IDENTIFIER);
    if (auto xdg = absolute_path(sources.environment("XDG_DATA_HOME"))) {
        return *xdg / identifier;
    }
    auto home = absolute_path(sources.environment("HOME"));
    if (!home) {
        home = absolute_path(sources.account_home());
    }
    if (!home) {
        return fail(std::string(DATA_DIR_UNRESOLVED));
    }
    return *home / ".local" / "share" / identifier;
}

Result<std::filesystem::path>
application_data_dir(const std::optional<std::filesystem::path>& override_dir) {
    return resolve_application_data_dir(override_dir,
                                        DataDirSources{process_environment, process_account_home});
}

Result<void> create_application_data_dir(const std::filesystem::path& data_dir) {
    std::error_code error;
    if (data_dir.has_parent_path()) {
        std::filesystem::create_directories(data_dir.parent_path(), error);
        if (error) {
            return fail(fmt::format("Failed to create app data directory: {}", error.message()));
        }
    }
    // mkdir applies 0700 as it creates the folder, while parents created above get default
    // permissions. EEXIST counts as success and leaves the existing mode alone.
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(fmt::format("Failed to create app data directory: {}", os_error_text(errno)));
    }
    return {};
}

// For example, "app.vellaris" becomes "org.app_vellaris": only the dot of the prefix stays a dot.
std::string single_instance_bus_name(std::string_view identifier) {
    std::string name = "org.";
    for (const char c : identifier) {
        name += (c == '-' || c == '.') ? '_' : c;
    }
    return name;
}

}  // namespace vellaris
