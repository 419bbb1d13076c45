/*
 * Turns the configured capability into compiled patterns once, then answers whether a window may
 * run a command and which paths, URLs and shell lines that command may use. A call name is first
 * split into service and command, and that pair is the key to everything after it. check_command
 * decides only on the window label and the grant; the path and URL checks gather the scopes behind
 * the same pair and accept the first pattern that matches. Shell entries are looked up by their
 * own name instead. Whatever no pattern covers is refused.
 */
#include "host/capability.hpp"

#include <fmt/format.h>

namespace vellaris::host {
namespace {

constexpr std::string_view PREFIX = "plugin:";

// Joins the pair into the key of m_allowed. A parsed service name holds no "|", because the name
// is split at its first one, so two different parsed pairs cannot share a key.
std::string key_of(std::string_view service, std::string_view command) {
    return fmt::format("{}|{}", service, command);
}

// "$HOME" in a file entry becomes the home folder, taken literally.
std::string expand_home(std::string_view path, std::string_view home) {
    std::string out;
    constexpr std::string_view HOME = "$HOME";
    if (path.substr(0, HOME.size()) == HOME) {
        for (const char c : home) {
            // Glob characters in the home folder get a backslash: with the home "/home/a[b",
            // "$HOME/x" becomes "/home/a\[b/x".
            if (std::string_view("*?[]\\").find(c) != std::string_view::npos) {
                out += '\\';
            }
            out += c;
        }
        path.remove_prefix(HOME.size());
    }
    out += path;
    return out;
}

// Appends to `out` and stops at the first bad glob, leaving the earlier ones there; compile() then
// drops the whole scope.
template <class Entries>
Result<void> compile_paths(const Entries& entries, std::string_view home, std::vector<Regex>& out) {
    for (const FileScopeEntry& entry : entries) {
        auto regex =
            compile_glob(expand_home(entry.path, home),
                         entry.require_literal_leading_dot ? LiteralLeadingDot::Required
                                                           : LiteralLeadingDot::NotRequired);
        if (!regex) {
            return tl::make_unexpected(regex.error());
        }
        out.push_back(std::move(*regex));
    }
    return {};
}

template <class Entries>
Result<void> compile_urls(const Entries& entries, std::vector<UrlPattern>& out) {
    for (const std::string_view text : entries) {
        auto pattern = UrlPattern::parse(text);
        if (!pattern) {
            return tl::make_unexpected(pattern.error());
        }
        out.push_back(std::move(*pattern));
    }
    return {};
}

}  // namespace

// "plugin:fs|read" has its bar at 9, so the service is the two characters from 7 and the command
// starts at 10. Once the prefix matches, the bar cannot lie before 7, so the length never goes
// below zero. An empty service or command is refused.
Result<PluginName> parse_plugin_name(std::string_view name) {
    const auto bar = name.find('|');
    if (name.substr(0, PREFIX.size()) != PREFIX || bar == std::string_view::npos ||
        bar == PREFIX.size() || bar + 1 == name.size()) {
        return fail(fmt::format("Unknown plugin call `{}`", name));
    }
    return PluginName{std::string(name.substr(PREFIX.size(), bar - PREFIX.size())),
                      std::string(name.substr(bar + 1))};
}

// One pattern that does not compile fails the whole result, so no check exists with some of its
// rules left out.
Result<CapabilityCheck> CapabilityCheck::compile(const Capability& capability,
                                                 std::string_view home) {
    CapabilityCheck check;
    for (const auto window : capability.windows) {
        auto regex = compile_glob(window, LiteralLeadingDot::NotRequired);
        if (!regex) {
            return tl::make_unexpected(regex.error());
        }
        check.m_windows.push_back(std::move(*regex));
    }
    for (const auto& allowed : capability.commands) {
        auto& scopes = check.m_allowed[key_of(allowed.service, allowed.command)];
        // Grants of the same command add up: scopes {1} and {2} in two entries give {1, 2}.
        scopes.insert(scopes.end(), allowed.scopes.begin(), allowed.scopes.end());
    }
    for (const auto& scope : capability.scopes) {
        Scope compiled;
        if (auto done = compile_paths(scope.paths, home, compiled.paths); !done) {
            return tl::make_unexpected(done.error());
        }
        if (auto done = compile_urls(scope.urls, compiled.urls); !done) {
            return tl::make_unexpected(done.error());
        }
        // emplace keeps the first scope when an id repeats.
        check.m_scopes.emplace(scope.id, std::move(compiled));
        for (const auto& entry : scope.shell) {
            CompiledShellEntry shell{std::string(entry.program), {}};
            for (const auto& argument : entry.arguments) {
                CompiledShellArgument item{std::string(argument.text), std::nullopt};
                if (argument.validator) {
                    auto regex = Regex::compile(argument.text);
                    if (!regex) {
                        return tl::make_unexpected(regex.error());
                    }
                    item.validator = std::move(*regex);
                }
                shell.arguments.push_back(std::move(item));
            }
            // Shell entries of all scopes share one map keyed by name, which is why shell_command
            // needs no scope id. The first entry of a name stays.
            check.m_shell.emplace(std::string(entry.name), std::move(shell));
        }
    }
    for (const auto& scope : capability.service_scopes) {
        Scope compiled;
        if (auto done = compile_paths(scope.paths, home, compiled.paths); !done) {
            return tl::make_unexpected(done.error());
        }
        if (auto done = compile_urls(scope.urls, compiled.urls); !done) {
            return tl::make_unexpected(done.error());
        }
        check.m_service_scopes.emplace(std::string(scope.service), std::move(compiled));
    }
    return check;
}

// With no window pattern configured, every label is refused.
Result<void> CapabilityCheck::check_command(std::string_view label, const PluginName& name) const {
    bool window_covered = false;
    for (const auto& pattern : m_windows) {
        window_covered = window_covered || pattern.matches_whole(label);
    }
    if (!window_covered) {
        return fail(fmt::format("plugin:{}|{} is not allowed for the window \"{}\"",
                                name.service,
                                name.command,
                                label));
    }
    // A command granted without scopes passes here too; its path and URL checks then have only the
    // service-wide scope to go by.
    if (!m_allowed.contains(key_of(name.service, name.command))) {
        return fail(fmt::format("plugin:{}|{} is not allowed", name.service, name.command));
    }
    return {};
}

// The pointers lead into this object's maps, so they must not outlive it. Ids without a compiled
// scope are skipped, and an empty result makes the path and URL checks refuse.
std::vector<const CapabilityCheck::Scope*>
CapabilityCheck::scopes_for(const PluginName& name) const {
    std::vector<const Scope*> out;
    if (const auto it = m_allowed.find(key_of(name.service, name.command)); it != m_allowed.end()) {
        for (const int id : it->second) {
            if (const auto scope = m_scopes.find(id); scope != m_scopes.end()) {
                out.push_back(&scope->second);
            }
        }
    }
    if (const auto it = m_service_scopes.find(name.service); it != m_service_scopes.end()) {
        out.push_back(&it->second);
    }
    return out;
}

// Returns the normalized path, the same text the pattern matched; callers should use it in place
// of their argument.
Result<std::filesystem::path> CapabilityCheck::check_path(const PluginName& name,
                                                          const std::filesystem::path& path) const {
    const std::string& text = path.native();
    // A system call would stop at an embedded NUL and open a different path from the one matched
    // here.
    if (text.empty() || !path.is_absolute() || text.find('\0') != std::string::npos) {
        return fail(fmt::format("Path is not allowed by the scope: {}", text));
    }
    // Matched lexically: ".." cannot climb out of a folder the scope names.
    std::filesystem::path normal = path.lexically_normal();
    std::string normal_text = normal.native();
    // "/data/x/" becomes "/data/x", so a pattern naming the folder matches with or without the
    // slash. The size test keeps "/" itself.
    if (normal_text.size() > 1 && normal_text.back() == '/') {
        normal_text.pop_back();
        normal = normal_text;
    }
    // Empty m_roots means no confinement. The roots are compared with links resolved, while the
    // patterns below see only the text.
    if (!m_roots.empty() && !path_inside_roots(normal, m_roots)) {
        return fail(fmt::format("Path is not allowed by the scope: {}", text));
    }
    for (const Scope* scope : scopes_for(name)) {
        for (const auto& pattern : scope->paths) {
            if (pattern.matches_whole(normal_text)) {
                return normal;
            }
        }
    }
    return fail(fmt::format("Path is not allowed by the scope: {}", text));
}

// weakly_canonical resolves the part that exists and keeps the rest, so a file yet to be created
// can be tested. A path that cannot be resolved counts as outside.
bool path_inside_roots(const std::filesystem::path& path,
                       const std::vector<std::filesystem::path>& roots) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
    if (error) {
        return false;
    }
    for (const auto& root : roots) {
        const std::filesystem::path real_root = std::filesystem::weakly_canonical(root, error);
        // A root that cannot be resolved is passed over; the others still count.
        if (error) {
            continue;
        }
        const auto relative = real.lexically_relative(real_root);
        // Under the root "/tmp/run", "/tmp/run/a" gives "a" and the root itself ".", both inside.
        // "/tmp/run2" gives "../run2" and is outside, though a plain prefix test would take it.
        if (!relative.empty() && *relative.begin() != "..") {
            return true;
        }
    }
    return false;
}

// Hands back the parsed form that the patterns matched, so the caller need not parse the text
// again.
Result<ParsedUrl> CapabilityCheck::check_url(const PluginName& name, std::string_view url) const {
    auto parsed = parse_url(url);
    if (!parsed) {
        return tl::make_unexpected(parsed.error());
    }
    for (const Scope* scope : scopes_for(name)) {
        for (const auto& pattern : scope->urls) {
            if (pattern.matches(*parsed)) {
                return parsed;
            }
        }
    }
    return fail(fmt::format("URL is not allowed by the scope: {}", url));
}

Result<ShellCommandLine>
CapabilityCheck::shell_command(std::string_view entry,
                               const std::vector<std::string>& arguments) const {
    const auto it = m_shell.find(entry);
    if (it == m_shell.end()) {
        return fail(fmt::format("Scoped command {} not found", entry));
    }
    const auto& items = it->second.arguments;
    // Fixed items hold a position too. For a template of "-c" and a validator, the caller passes
    // two arguments: the first is ignored in favour of "-c", the second is tested.
    if (arguments.size() > items.size()) {
        return fail(fmt::format("Scoped command {} takes at most {} arguments, got {}",
                                entry,
                                items.size(),
                                arguments.size()));
    }
    ShellCommandLine line{it->second.program, {}};
    for (std::size_t position = 0; position < items.size(); ++position) {
        const auto& item = items[position];
        if (!item.validator) {
            line.arguments.push_back(item.text);
            continue;
        }
        // Only a validator item needs an argument; fixed items past the end of the caller's list
        // are still filled in.
        if (position >= arguments.size()) {
            return fail(
                fmt::format("Scoped command argument at position {} is missing; expected {}",
                            position,
                            item.text));
        }
        if (!item.validator->matches_whole(arguments[position])) {
            return fail(fmt::format(
                "Scoped command argument at position {} does not match {}", position, item.text));
        }
        line.arguments.push_back(arguments[position]);
    }
    return line;
}

}  // namespace vellaris::host
