#include "lib/app_identity.hpp"

#include <cstdlib>

namespace vellaris {
namespace {

std::optional<std::filesystem::path> non_empty_env(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up only
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path
application_data_dir(const std::optional<std::filesystem::path>& override_dir) {
    if (override_dir && !override_dir->empty()) {
        return *override_dir;
    }
    if (auto from_env = non_empty_env("VELLARIS_DATA_DIR")) {
        return *from_env;
    }
    const std::string identifier(APP_IDENTIFIER);
    // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
    if (auto xdg = non_empty_env("XDG_DATA_HOME"); xdg && xdg->is_absolute()) {
        return *xdg / identifier;
    }
    const auto home = non_empty_env("HOME").value_or("/tmp");
    return home / ".local" / "share" / identifier;
}

std::string single_instance_bus_name(std::string_view identifier) {
    std::string name = "org.";
    for (const char c : identifier) {
        name += (c == '-' || c == '.') ? '_' : c;
    }
    return name;
}

}  // namespace vellaris
