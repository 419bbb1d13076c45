/*
 * Finds the name to show for this computer. `preferred_device_name` reads the machine-info file
 * line by line and takes the first PRETTY_HOSTNAME that is not empty once unquoted, else what
 * gethostname answers. A file that cannot be opened yields no lines and so ends at the host name
 * too.
 */
#include "platform/device_name.hpp"

#include <array>
#include <fstream>
#include <string_view>

#include <unistd.h>

namespace vellaris::platform {
namespace {

/// A value of the shell-like machine-info file: quotes removed, and in
/// double quotes or bare text a backslash keeps the next character.
std::string unquoted(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        // A quote mark of the other kind inside quotes is plain text: "it's" in double quotes
        // keeps its apostrophe.
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && at + 1 < value.size()) {
            out += value[++at];
        } else {
            out += c;
        }
    }
    return out;
}

std::string host_name() {
    std::array<char, 256> name{};
    // One byte less than the zeroed array is offered, so the text stays terminated.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return name.data();
}

}  // namespace

std::string preferred_device_name(const std::filesystem::path& machine_info) {
    std::ifstream file(machine_info);
    std::string line;
    constexpr std::string_view KEY = "PRETTY_HOSTNAME=";
    while (std::getline(file, line)) {
        if (line.starts_with(KEY)) {
            std::string pretty = unquoted(std::string_view(line).substr(KEY.size()));
            if (!pretty.empty()) {
                return pretty;
            }
        }
    }
    return host_name();
}

}  // namespace vellaris::platform
