/*
 * Sets up the files and environment that keep a run of OpenCode apart from the user's own folders.
 * prepare_opencode_launch makes a scratch folder, copies the credentials into it when
 * find_opencode_auth_file finds some, and points the child's variables there. A local IsolationDir
 * owns the folder until it moves into the result, so an early return removes what was made.
 */
#include "ai/opencode/launch.hpp"

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace vellaris::ai::opencode {
namespace {

/// Copies `source` into a new file `target` of mode 0600, in pieces: the
/// credentials are a secret, and nothing bounds the size of the user's file.
Result<void> copy_private(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    auto from = open_for_reading(source);
    if (!from) {
        return tl::make_unexpected(from.error());
    }
    // O_EXCL fails if the target already exists, O_NOFOLLOW refuses a link in its place, and
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid()) {
        return fail(os_error_text(errno));
    }
    // The umask can take bits from the mode given to open: 0277 would leave 0400. This sets
    // exactly 0600.
    if (::fchmod(to.get(), 0600) != 0) {
        return fail(os_error_text(errno));
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        // A read may return less than the buffer holds, so only `count` bytes are written. A file
        // of 70000 bytes can arrive as 65536, then 4464, then 0 for its end.
        const ssize_t count = ::read(from->get(), buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the read before it gave data, so it is tried again.
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        if (count == 0) {
            break;
        }
        if (auto written = write_all(
                to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)));
            !written) {
            return written;
        }
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // copy succeeded.
    return to.close();
}

}  // namespace

std::optional<std::filesystem::path> find_opencode_auth_file(const EnvironmentReader& environment) {
    std::vector<std::filesystem::path> candidates;
    for (const char* name : {"XDG_DATA_HOME", "LOCALAPPDATA", "APPDATA"}) {
        if (const auto folder = environment(name)) {
            candidates.push_back(std::filesystem::path(*folder) / "opencode/auth.json");
        }
    }
    // USERPROFILE is a substitute only for an unset HOME, not for a HOME without the credentials
    // file.
    auto home = environment("HOME");
    if (!home) {
        home = environment("USERPROFILE");
    }
    if (home) {
        candidates.push_back(std::filesystem::path(*home) / ".local/share/opencode/auth.json");
    }
    for (auto& candidate : candidates) {
        std::error_code error;
        // The error-code form does not throw; a missing or unreadable candidate counts as false
        // and the next one is tried.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return std::move(candidate);
        }
    }
    return std::nullopt;
}

Result<OpenCodeLaunch> prepare_opencode_launch(const std::filesystem::path& program) {
    auto made = create_isolation_dir(OPENCODE_LABEL);
    if (!made) {
        return tl::make_unexpected(made.error());
    }
    IsolationDir root(std::move(*made));
    // This refers into `root`, so it must not be read once `root` has moved into the result.
    const std::filesystem::path& home = root.path();
    const std::filesystem::path data = home / "data";
    const std::filesystem::path config = home / "config";
    const std::filesystem::path state = home / "state";

    for (const auto& folder : {data / "opencode", config, state}) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return fail(
                fmt::format("Failed to isolate OpenCode runtime: {}", os_error_text(error)));
        }
    }
    // Finding no credentials is no error, but failing to copy those found is.
    if (const auto credentials = find_opencode_auth_file()) {
        if (auto copied = copy_private(*credentials, data / "opencode" / "auth.json"); !copied) {
            return fail(fmt::format("Failed to isolate OpenCode authentication: {}",
                                    copied.error().message));
        }
    }

    platform::ChildOptions options{program.string()};
    options.working_folder = home;
    // The data folder matches the copy above: XDG_DATA_HOME plus "opencode/auth.json" is where the
    // credentials were put. Both home variables point at the scratch folder too, so paths built
    // from the home stay inside it.
    options.environment.set = {{"HOME", home.string()},
                               {"USERPROFILE", home.string()},
                               {"XDG_DATA_HOME", data.string()},
                               {"XDG_CONFIG_HOME", config.string()},
                               {"XDG_STATE_HOME", state.string()},
                               {"OPENCODE_CONFIG_DIR", config.string()},
                               {"OPENCODE_DISABLE_CLAUDE_CODE", "1"}};
    return OpenCodeLaunch{std::move(options), std::move(root)};
}

}  // namespace vellaris::ai::opencode
