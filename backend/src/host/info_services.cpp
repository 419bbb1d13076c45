/*
 * Answers the page's questions about the operating system, the application and file paths. Each of
 * the three command functions compares the command's name with the ones it knows and returns JSON,
 * or a failure for an unknown name. Folders come from the environment and from user-dirs.dirs,
 * read afresh at each call, so nothing is cached. Path commands mostly work on the text alone and
 * do not check that a file exists.
 */
#include "host/info_services.hpp"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "host/app_config.hpp"

namespace vellaris::host {
namespace {

// The root stands in when HOME is not set, so callers have a base to append to.
std::filesystem::path home_dir() {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only use
    return home != nullptr ? std::filesystem::path(home) : std::filesystem::path("/");
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): read-only use
    // A relative or empty value is ignored, as the XDG rules ask: "cache" in XDG_CACHE_HOME gives
    // the fallback below the home folder, "/var/c" is used as it is.
    if (value != nullptr && *value == '/') {
        return value;
    }
    return home_dir() / fallback;
}

// Reads one entry of ~/.config/user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<std::filesystem::path> user_dir(std::string_view key) {
    // If the file is missing, the first getline fails and the answer is nullopt, which leaves the
    // default to the caller.
    std::ifstream in(xdg_dir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string prefix = fmt::format("XDG_{}_DIR=\"", key);
        // The size test keeps the opening quote from passing as the closing one: for DOCUMENTS the
        // prefix has 19 characters, so a line needs at least 20.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') {
            continue;
        }
        // Cuts off the prefix and the closing quote: a 35-character line for "$HOME/Documents"
        // leaves the 15 characters from position 19.
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            // The slash after $HOME is dropped as well, because appending "/Documents" to a path
            // would replace the home folder instead of extending it.
            return home_dir() / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        }
        // Other values are passed over and the search goes on, so the first usable line wins.
        if (!value.empty() && value.front() == '/') {
            return std::filesystem::path(value);
        }
    }
    return std::nullopt;
}

std::string system_locale() {
    // The first variable with a usable value wins. "C" and "POSIX" name no language, so they are
    // passed over.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
        if (value != nullptr && *value != '\0' && std::string_view(value) != "C" &&
            std::string_view(value) != "POSIX") {
            std::string locale(value);
            // Drops the encoding and uses a hyphen: "de_DE.UTF-8" becomes "de_DE", then "de-DE".
            // Without a dot the whole value is kept.
            locale = locale.substr(0, locale.find('.'));
            std::replace(locale.begin(), locale.end(), '_', '-');
            return locale;
        }
    }
    return "en-US";
}

std::string not_supported(std::string_view service, std::string_view command) {
    return fmt::format("plugin:{}|{} is not supported by this host", service, command);
}

Result<std::string> text_arg(const Args& args, std::string_view key) {
    return args.get<std::string>(key);
}

}  // namespace

std::filesystem::path documents_dir() {
    return user_dir("DOCUMENTS").value_or(home_dir() / "Documents");
}

Result<ordered_json> os_command(std::string_view command) {
    // Zeroed first, so the names read as empty strings if uname fails.
    utsname names{};
    ::uname(&names);
    if (command == "hostname") {
        return std::string(names.nodename);
    }
    if (command == "locale") {
        return system_locale();
    }
    if (command == "os_type" || command == "platform") {
        return "linux";
    }
    // This is the kernel's release, not the version of the distribution.
    if (command == "version") {
        return std::string(names.release);
    }
    return fail(not_supported("os", command));
}

Result<ordered_json> app_command(std::string_view command) {
    const AppConfig& config = app_config();
    if (command == "name") {
        return std::string(config.product_name);
    }
    // Both names give the application's own version.
    if (command == "version" || command == "framework_version") {
        return std::string(config.version);
    }
    if (command == "identifier") {
        return std::string(config.identifier);
    }
    if (command == "bundle_type") {
        return nullptr;
    }
    if (command == "supports_multiple_windows") {
        return true;
    }
    // Accepted with a null answer and no other effect, so a page that makes these calls does not
    // get a failure.
    if (command == "register_listener" || command == "remove_listener") {
        return nullptr;
    }
    return fail(not_supported("app", command));
}

// resolve_directory, join and resolve read arguments of their own and return early; the commands
// after them share the single "path" argument.
Result<ordered_json>
path_command(std::string_view command, const Args& args, const std::filesystem::path& data_dir) {
    using std::filesystem::path;
    if (command == "resolve_directory") {
        auto directory = text_arg(args, "directory");
        if (!directory) {
            return tl::make_unexpected(directory.error());
        }
        auto relative = args.get<std::optional<std::string>>("path");
        if (!relative) {
            return tl::make_unexpected(relative.error());
        }
        path base;
        if (*directory == "Home") {
            base = home_dir();
        } else if (*directory == "Document") {
            base = documents_dir();
        } else if (*directory == "Download") {
            base = user_dir("DOWNLOAD").value_or(home_dir() / "Downloads");
        } else if (*directory == "Desktop") {
            base = user_dir("DESKTOP").value_or(home_dir() / "Desktop");
        } else if (*directory == "Temp") {
            base = std::filesystem::temp_directory_path();
        } else if (*directory == "AppData" || *directory == "AppLocalData") {
            base = data_dir;
        } else if (*directory == "AppConfig") {
            base = xdg_dir("XDG_CONFIG_HOME", ".config") / app_config().identifier;
        } else if (*directory == "AppCache") {
            base = xdg_dir("XDG_CACHE_HOME", ".cache") / app_config().identifier;
        } else if (*directory == "AppLog") {
            // Logs live inside the data folder, not in an XDG folder of their own.
            base = data_dir / "logs";
        } else {
            return fail(fmt::format("Unknown directory {}", *directory));
        }
        return (relative->has_value() ? base / **relative : base).string();
    }
    if (command == "join" || command == "resolve") {
        auto paths = args.get<std::vector<std::string>>("paths");
        if (!paths) {
            return tl::make_unexpected(paths.error());
        }
        // resolve starts from the process's working directory; join starts empty, so relative
        // parts give a relative result.
        path joined = command == "resolve" ? std::filesystem::current_path() : path();
        for (const auto& item : *paths) {
            // An absolute part discards what came before it: "a", "/b", "c" gives "/b/c".
            joined /= item;
        }
        // Normalizing is done on the text: "a/../b" becomes "b" without looking at symbolic links.
        return (command == "resolve" ? joined.lexically_normal() : joined).string();
    }
    // Read before the command is compared, so an unknown command also passes through this argument
    // check.
    auto text = text_arg(args, "path");
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    const path value(*text);
    if (command == "basename") {
        return value.filename().string();
    }
    if (command == "dirname") {
        return value.parent_path().string();
    }
    if (command == "extname") {
        const std::string extension = value.extension().string();
        // The dot is not part of the answer: "a.tar.gz" gives "gz". A name such as ".bashrc"
        // counts as having no extension and gives an empty string.
        return extension.empty() ? extension : extension.substr(1);
    }
    if (command == "is_absolute") {
        return value.is_absolute();
    }
    if (command == "normalize") {
        return value.lexically_normal().string();
    }
    return fail(not_supported("path", command));
}

}  // namespace vellaris::host
