/*
 * Makes a program the user's default opener for links of one scheme on a Linux desktop.
 * register_url_scheme first writes a desktop entry that starts the program, then rewrites
 * mimeapps.list so that its default group names that entry. The text of both files is built by
 * functions that touch no disk, and write_file puts each result in place. Failures come back as a
 * Result, and the first one ends the registration.
 */
#include "platform/linux/url_scheme_registration.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "lib/atomic_file.hpp"
#include "lib/os_error.hpp"

namespace vellaris::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DEFAULT_GROUP = "[Default Applications]";

fs::path env_folder(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up
    // XDG says a relative value is invalid and must be ignored.
    if (value != nullptr && *value != '\0' && fs::path(value).is_absolute()) {
        return value;
    }
    return fallback;
}

// The views point into `text`, so its owner must outlive them. "a\n\nb\n" gives "a", "" and "b":
// blank lines are kept, but a final newline adds no empty line after it.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A '\r' is dropped only at the end, so headers and keys of a file with CRLF line ends still
// compare equal.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

Result<void> write_file(const fs::path& path, std::string_view content) {
    std::error_code error;
    // Folders that already exist are no error here; only a real failure to create one sets
    // `error`.
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return fail(fmt::format(
            "could not create {}: {}", path.parent_path().string(), os_error_text(error)));
    }
    if (auto written = replace_file_atomically(path, content); !written) {
        return fail(fmt::format("could not write {}: {}", path.string(), written.error().message));
    }
    return {};
}

}  // namespace

// With HOME unset and XDG_CONFIG_HOME set to the relative "conf", the config folder comes out as
// "/.config".
DesktopFolders desktop_folders() {
    const fs::path home = env_folder("HOME", "/");
    return {env_folder("XDG_DATA_HOME", home / ".local" / "share") / "applications",
            env_folder("XDG_CONFIG_HOME", home / ".config")};
}

Result<fs::path> executable_path() {
    std::error_code error;
    // The kernel keeps this link to the running binary, so neither argv[0] nor the working folder
    // matters.
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail(fmt::format("could not find the executable's path: {}", os_error_text(error)));
    }
    return path;
}

std::string quote_exec_argument(std::string_view argument) {
    // Inside the quotes '"', '`', '$' and '\' take a backslash, and '%' is
    // doubled; then the key file's own escaping doubles every backslash.
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            // The literal is two backslashes: one from the quoting, doubled by the key file. So
            // a$b is written as a\\$b.
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            // One backslash becomes two by the quoting and four by the key file's escaping.
            quoted += "\\\\\\\\";
            break;
        case '%':
            // A single '%' would start a field code such as the %u that stands for the link.
            quoted += "%%";
            break;
        case '\n':
            // A raw line break would end the Exec line in the middle of the argument.
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string desktop_entry_text(std::string_view product_name,
                               const fs::path& executable,
                               std::string_view scheme) {
    // %u stays outside the quoted path because the launcher replaces it with the link. Only the
    // path is escaped; the name and scheme go in as given.
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "Exec={} %u\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "MimeType=x-scheme-handler/{};\n",
                       product_name,
                       quote_exec_argument(executable.string()),
                       scheme);
}

// Copies the list line by line and puts the entry in at one of three places: over the first line
// with the key, at the end of the default group, or at the end of the text. `written` makes sure
// that only one of them happens.
std::string with_default_scheme_handler(std::string_view mimeapps,
                                        std::string_view scheme,
                                        std::string_view desktop_file) {
    const std::string key = fmt::format("x-scheme-handler/{}", scheme);
    const std::string entry = fmt::format("{}={}", key, desktop_file);
    std::string out;
    bool in_defaults = false;
    bool saw_defaults = false;
    bool written = false;
    for (const std::string_view line : split_lines(mimeapps)) {
        const std::string_view bare = trim(line);
        if (bare.starts_with("[")) {
            // The default group ends here without the key, so the entry must go in before this
            // header to belong to the group.
            if (in_defaults && !written) {
                out += entry + "\n";
                written = true;
            }
            in_defaults = bare == DEFAULT_GROUP;
            saw_defaults = saw_defaults || in_defaults;
        } else if (in_defaults) {
            const auto equals = bare.find('=');
            // The whole key is compared, so "x-scheme-handler/foobar" is no match for the scheme
            // "foo". The same key in other groups is left alone.
            if (equals != std::string_view::npos && trim(bare.substr(0, equals)) == key) {
                if (!written) {
                    out += entry + "\n";
                    written = true;
                }
                // Skips the copy below: the old line is replaced, and later duplicates of the key
                // vanish.
                continue;
            }
        }
        out.append(line);
        out += '\n';
    }
    // Reached when the default group is the last one or does not exist. An empty list becomes just
    // the group header and the entry.
    if (!written) {
        if (!saw_defaults) {
            if (!out.empty() && !out.ends_with("\n\n")) {
                out += '\n';
            }
            out += std::string(DEFAULT_GROUP) + "\n";
        }
        out += entry + "\n";
    }
    return out;
}

Result<void> register_url_scheme(const DesktopFolders& folders,
                                 std::string_view identifier,
                                 std::string_view product_name,
                                 std::string_view scheme,
                                 const fs::path& executable) {
    const std::string desktop_file = fmt::format("{}.desktop", identifier);
    // The entry goes first, so that mimeapps.list is not pointed at a desktop file that could not
    // be written.
    if (auto written = write_file(folders.applications / desktop_file,
                                  desktop_entry_text(product_name, executable, scheme));
        !written) {
        return written;
    }
    const fs::path mimeapps = folders.config / "mimeapps.list";
    std::string current;
    {
        // Only a missing list counts as empty. One that exists but cannot be opened is an error,
        // because going on would replace the user's other defaults with this single entry.
        std::ifstream input(mimeapps, std::ios::binary);
        if (input) {
            std::ostringstream content;
            content << input.rdbuf();
            current = content.str();
        } else if (std::error_code error; fs::exists(mimeapps, error) || error) {
            return fail(fmt::format("could not read {}", mimeapps.string()));
        }
    }
    return write_file(mimeapps, with_default_scheme_handler(current, scheme, desktop_file));
}

}  // namespace vellaris::platform
