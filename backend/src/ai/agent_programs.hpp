#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/result.hpp"

namespace vellaris::ai {

/// The three agents as the interface names them.
enum class CliProvider { Codex, Claude, OpenCode };

/// "codex", "claude" or "opencode".
std::string_view program_name(CliProvider agent);

/// Reads one environment variable; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

/// The process's own environment, read at the time of each call.
std::optional<std::string> process_environment(const char* name);

/// The first regular file (links followed) among N.exe, N.cmd, N.bat and N,
/// tried folder by folder: each PATH entry (split at ":", an empty entry being
/// the current folder), then HOME (else USERPROFILE) with ".local/bin",
/// ".npm-global/bin", ".bun/bin", ".cargo/bin", ".claude/local",
/// ".local/share/claude" and ".opencode/bin", then APPDATA's and
/// LOCALAPPDATA's "npm". Nothing when none exists. Nothing is cached.
std::optional<std::filesystem::path>
locate_cli_executable(CliProvider agent,
                      const EnvironmentReader& environment = process_environment);

/// Makes "vellaris-{label}-{uuid}" in the temporary folder (TMPDIR, else the
/// system's), a single level with mode 0700: the temporary folder may be shared
/// with other users. Fails with "Failed to isolate {label}: {cause}".
Result<std::filesystem::path> create_isolation_dir(std::string_view label);

/// A scratch folder owned by one agent run; removed with all it holds when
/// dropped, ignoring a failure to remove it.
class IsolationDir {
public:
    explicit IsolationDir(std::filesystem::path path) : m_path(std::move(path)) {}
    IsolationDir(IsolationDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    IsolationDir& operator=(IsolationDir&&) = delete;
    IsolationDir(const IsolationDir&) = delete;
    IsolationDir& operator=(const IsolationDir&) = delete;
    ~IsolationDir();

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// Creates `file` (which must not exist; a link in its place counts) with mode
/// 0600 and writes `content`: it may hold a secret. On failure the system's text.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view content);

}  // namespace vellaris::ai
