#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ai/agent_programs.hpp"
#include "lib/result.hpp"
#include "platform/child_process.hpp"

namespace vellaris::ai::opencode {

inline constexpr std::string_view OPENCODE_LABEL = "OpenCode";

/// A prepared run of OpenCode: the child to start, which the caller completes
/// with its arguments and streams, and its scratch folder, removed with all it
/// holds when the launch is dropped.
struct OpenCodeLaunch {
    platform::ChildOptions options;
    IsolationDir root;
};

/// The user's credentials file: the first regular file (links followed) among
/// XDG_DATA_HOME, LOCALAPPDATA and APPDATA joined with "opencode/auth.json",
/// then the home (HOME, else USERPROFILE) joined with
/// ".local/share/opencode/auth.json", each only when its variable is set.
std::optional<std::filesystem::path>
find_opencode_auth_file(const EnvironmentReader& environment = process_environment);

/// Makes the scratch folder (0700) with data/opencode, config and state,
/// copies the credentials into data/opencode/auth.json (0600), and describes
/// the child: `program` run directly, in its own process group, in root, with
/// the application's environment and the variables that point OpenCode at
/// root's folders. On failure nothing of root is left.
Result<OpenCodeLaunch> prepare_opencode_launch(const std::filesystem::path& program);

}  // namespace vellaris::ai::opencode
