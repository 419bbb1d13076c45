/*
 * Finds the agents' executables on disk and creates the private scratch folders and files that an
 * agent run needs. The lookup turns the injected environment reader into an ordered list of
 * folders, then tries a few file names in each until one is a regular file. On the scratch side, a
 * newly made folder is meant to be handed to an IsolationDir, which deletes it, and files are
 * written with owner-only access. No state is kept between calls, and system failures while
 * creating a folder or file come back as Result errors.
 */
#include "ai/agent_programs.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/uuid_text.hpp"

namespace vellaris::ai {
namespace {

constexpr std::array<const char*, 7> HOME_FOLDERS = {".local/bin",
                                                     ".npm-global/bin",
                                                     ".bun/bin",
                                                     ".cargo/bin",
                                                     ".claude/local",
                                                     ".local/share/claude",
                                                     ".opencode/bin"};

// The order is the priority, because the lookup stops at the first match. Folders are neither
// checked for existence nor deduplicated here.
std::vector<std::filesystem::path> search_folders(const EnvironmentReader& environment) {
    std::vector<std::filesystem::path> folders;
    if (const auto path = environment("PATH")) {
        std::string_view rest = *path;
        for (;;) {
            // A PATH of "/a::/b" gives "/a", "." and "/b". Without a further colon, the count is
            // npos, so the entry is the whole rest and the loop ends after adding it.
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            folders.emplace_back(entry.empty() ? std::string_view(".") : entry);
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    auto home = environment("HOME");
    if (!home) {
        home = environment("USERPROFILE");
    }
    if (home) {
        for (const char* below : HOME_FOLDERS) {
            folders.push_back(std::filesystem::path(*home) / below);
        }
    }
    for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
        if (const auto folder = environment(name)) {
            folders.push_back(std::filesystem::path(*folder) / "npm");
        }
    }
    return folders;
}

}  // namespace

std::string_view program_name(CliProvider agent) {
    switch (agent) {
    case CliProvider::Codex:
        return "codex";
    case CliProvider::Claude:
        return "claude";
    case CliProvider::OpenCode:
        return "opencode";
    }
    return "";
}

std::optional<std::string> process_environment(const char* name) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing of ours changes the environment
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::filesystem::path> locate_cli_executable(CliProvider agent,
                                                           const EnvironmentReader& environment) {
    const std::string name(program_name(agent));
    // The folder loop is the outer one, so a plain "codex" in an earlier folder wins over
    // "codex.exe" in a later one.
    const std::array<std::string, 4> candidates = {fmt::format("{}.{}", name, "exe"),
                                                   fmt::format("{}.{}", name, "cmd"),
                                                   fmt::format("{}.{}", name, "bat"),
                                                   name};
    for (const auto& folder : search_folders(environment)) {
        for (const auto& candidate : candidates) {
            const std::filesystem::path path = folder / candidate;
            std::error_code error;
            // The error_code overload makes a missing or unreadable folder count as no match
            // instead of throwing.
            if (std::filesystem::is_regular_file(path, error)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

Result<std::filesystem::path> create_isolation_dir(std::string_view label) {
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        return fail(fmt::format("Failed to isolate {}: {}", label, os_error_text(error)));
    }
    std::filesystem::path folder = temporary / fmt::format("vellaris-{}-{}", label, new_uuid_v4());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return fail(fmt::format("Failed to isolate {}: {}", label, os_error_text(errno)));
    }
    // The mask may have taken bits away, never added any: set exactly 0700.
    if (::chmod(folder.c_str(), 0700) != 0) {
        // Saved first, because rmdir may overwrite errno.
        const int failure = errno;
        ::rmdir(folder.c_str());
        return fail(fmt::format("Failed to isolate {}: {}", label, os_error_text(failure)));
    }
    return folder;
}

IsolationDir::~IsolationDir() {
    // A moved-from object has an empty path, so only the last holder deletes the folder.
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

Result<void> write_private_file(const std::filesystem::path& file, std::string_view content) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return fail(os_error_text(errno));
    }
    // Restores owner bits the process mask may have cleared at open, before any content is
    // written.
    if (::fchmod(fd.get(), 0600) != 0) {
        return fail(os_error_text(errno));
    }
    if (auto written = write_all(fd.get(), content); !written) {
        return written;
    }
    // Closing can still report a delayed write error, so its result decides success.
    return fd.close();
}

}  // namespace vellaris::ai
