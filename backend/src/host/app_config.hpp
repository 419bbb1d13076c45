#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellaris {

/// A window: the ones the host builds at start-up, and those the window
/// commands build later. Without native decorations: the interface draws its own.
struct WindowConfig {
    std::string label;
    std::string url;  ///< the page inside the interface
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
    bool decorations = false;
    bool transparent = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool center = false;
    bool drag_drop_handler = false;  // off: the page gets plain HTML drop events
};

struct UpdaterConfig {
    std::vector<std::string_view> endpoints;  // "{{target}}", "{{current_version}}" filled in
    std::string_view public_key;              // Base64 of a minisign public-key file
    std::string_view windows_install_mode;
};

struct CspDirective {
    std::string_view name;
    std::string_view sources;
};

struct FileScopeEntry {
    std::string_view path;  // a glob; "$HOME" stands for the home folder
    bool require_literal_leading_dot = true;
};

/// One item of a shell entry's argument template: fixed, or a validator that
/// the caller's argument at the same position must match as a whole.
struct ShellArgument {
    std::string_view text;
    bool validator = false;
};

struct ShellEntry {
    std::string_view name;
    std::string_view program;
    std::vector<ShellArgument> arguments;
};

/// A numbered scope: its allow lists (every deny list of this application is empty).
struct CommandScope {
    int id = 0;
    std::vector<FileScopeEntry> paths;
    std::vector<std::string_view> urls;
    std::vector<ShellEntry> shell;
};

struct ServiceScope {
    std::string_view service;
    std::vector<FileScopeEntry> paths;
    std::vector<std::string_view> urls;
};

struct AllowedCommand {
    std::string_view service;
    std::string_view command;
    std::vector<int> scopes;
};

struct Capability {
    std::vector<std::string_view> windows;  // label globs
    std::vector<AllowedCommand> commands;
    std::vector<CommandScope> scopes;
    std::vector<ServiceScope> service_scopes;
};

/// The application's fixed configuration, compiled in; nothing is read at run time.
struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::vector<WindowConfig> windows;
    std::vector<CspDirective> content_security_policy;
    std::string_view asset_scope;
    std::vector<std::string_view> deep_link_schemes;
    UpdaterConfig updater;
    Capability capability;
};

const AppConfig& app_config();

/// The policy as one header value, its directives in order.
std::string content_security_policy_text(const AppConfig& config);

/// The policy header as sent with every page served from `page_origin`. Its
/// connect-src and media-src also name the page's own origin (and connect-src
/// the asset protocol): a custom-scheme page is not covered by the "http:"
/// and "https:" sources, so without them the interface could not fetch itself.
std::string content_security_policy(const AppConfig& config, std::string_view page_origin);

/// "vellaris-staging" for the staging identifier, else "vellaris".
std::string_view url_scheme_for(std::string_view identifier);

}  // namespace vellaris
