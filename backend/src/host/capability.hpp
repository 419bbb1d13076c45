#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_config.hpp"
#include "host/path_glob.hpp"
#include "host/url_pattern.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

/// A "plugin:<service>|<command>" name taken apart.
struct PluginName {
    std::string service;
    std::string command;
};

/// Answers "Unknown plugin call `{name}`" for anything not of that form.
Result<PluginName> parse_plugin_name(std::string_view name);

/// The program and arguments a shell entry resolves to.
struct ShellCommandLine {
    std::string program;
    std::vector<std::string> arguments;
};

/// The capability in checkable form: label globs, the allowed set, and every
/// scope compiled once. Scope checks take the service and command whose
/// scopes apply (a command's own scopes plus its service-wide scope).
class CapabilityCheck {
public:
    static Result<CapabilityCheck> compile(const Capability& capability, std::string_view home);

    /// The window may call the command: its label matches a pattern and the
    /// command is in the allowed set.
    Result<void> check_command(std::string_view label, const PluginName& name) const;

    /// `path` is absolute, read lexically (".." folded) and inside the scope.
    Result<std::filesystem::path> check_path(const PluginName& name,
                                             const std::filesystem::path& path) const;

    Result<ParsedUrl> check_url(const PluginName& name, std::string_view url) const;

    /// Narrows every path check to these folders as well (the loopback test
    /// host gives its pages only the folders of the test run).
    void confine_paths(std::vector<std::filesystem::path> roots) { m_roots = std::move(roots); }

    /// Builds the command line of the shell entry `entry`: fixed items as
    /// configured, validator items from `arguments` at the same position.
    Result<ShellCommandLine> shell_command(std::string_view entry,
                                           const std::vector<std::string>& arguments) const;

private:
    struct CompiledShellArgument {
        std::string text;
        std::optional<Regex> validator;
    };
    struct CompiledShellEntry {
        std::string program;
        std::vector<CompiledShellArgument> arguments;
    };
    struct Scope {
        std::vector<Regex> paths;
        std::vector<UrlPattern> urls;
    };

    CapabilityCheck() = default;
    std::vector<const Scope*> scopes_for(const PluginName& name) const;

    std::vector<Regex> m_windows;
    // "service|command" to the numbered scopes that its grants reference.
    std::map<std::string, std::vector<int>, std::less<>> m_allowed;
    std::map<int, Scope> m_scopes;
    std::map<std::string, Scope, std::less<>> m_service_scopes;
    std::map<std::string, CompiledShellEntry, std::less<>> m_shell;
    std::vector<std::filesystem::path> m_roots;
};

/// Whether `path`, with its links resolved as far as it exists, lies inside
/// one of `roots` (their links resolved too).
bool path_inside_roots(const std::filesystem::path& path,
                       const std::vector<std::filesystem::path>& roots);

}  // namespace vellaris::host
