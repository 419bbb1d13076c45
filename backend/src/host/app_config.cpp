/*
 * Assembles the application's fixed configuration: its identity, the main window, the content
 * security policy, link schemes, updater settings and the capability that lists what pages may
 * call. The configuration is built once, on first use, and shared read-only from then on. The
 * capability comes from three parts that must agree: the table of allowed service commands, the
 * function that gives a command its scope numbers, and the scope list those numbers refer to. Two
 * further functions render the policy as text, one as configured and one with the page's origin
 * added.
 */
#include "host/app_config.hpp"

#include <string>

#include <fmt/format.h>

#include "host/endpoints.hpp"
#include "lib/app_identity.hpp"

namespace vellaris {
namespace {

// These label patterns are copied into the capability as its window list. "main" is the label of
// the window configured below, and "note-*" covers the prefix that the workspace switch command
// tests for.
constexpr std::string_view WINDOW_PATTERNS[] = {
    "external-*", "main", "note-*", "quick-capture", "ws-*"};

// The service commands the pages may call, grouped by service.
struct ServiceCommands {
    // Views suffice because the names are string literals, which live as long as the program; a
    // name built at run time would dangle once copied into the capability.
    std::string_view service;
    std::vector<std::string_view> commands;
};

// Each name here becomes one command entry in the capability. A command that needs a scope of its
// own must also appear in scopes_of under exactly the same service and name, since a mismatch
// there gives an empty list rather than an error.
std::vector<ServiceCommands> allowed_service_commands() {
    return {
        {"app",
         {"bundle_type",
          "identifier",
          "name",
          "register_listener",
          "remove_listener",
          "supports_multiple_windows",
          "version",
          "framework_version"}},
        {"clipboard-manager", {"read_text", "write_text"}},
        {"deep-link", {"get_current", "is_registered", "register", "unregister"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"copy_file",
          "create",
          "exists",
          "fstat",
          "ftruncate",
          "lstat",
          "mkdir",
          "open",
          "read",
          "read_dir",
          "read_file",
          "read_text_file",
          "read_text_file_lines",
          "read_text_file_lines_next",
          "remove",
          "rename",
          "seek",
          "stat",
          "truncate",
          "unwatch",
          "watch",
          "write",
          "write_file",
          "write_text_file"}},
        {"global-shortcut", {"is_registered", "register", "unregister"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch",
          "cancel",
          "check_permissions",
          "create_channel",
          "delete_channel",
          "get_active",
          "get_pending",
          "is_permission_granted",
          "list_channels",
          "notify",
          "permission_state",
          "register_action_types",
          "register_listener",
          "remove_active",
          "request_permission",
          "show"}},
        {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
        {"os", {"hostname", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename",
          "dirname",
          "extname",
          "is_absolute",
          "join",
          "normalize",
          "resolve",
          "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"shell", {"execute", "open"}},
        {"store", {"get", "load", "save", "set"}},
        {"tray",
         {"get_by_id",
          "new",
          "remove_by_id",
          "set_icon",
          "set_icon_as_template",
          "set_icon_with_as_template",
          "set_menu",
          "set_show_menu_on_left_click",
          "set_temp_dir_path",
          "set_title",
          "set_tooltip",
          "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview", {"print"}},
        {"window-state", {"filename", "restore_state", "save_window_state"}},
        {"window",
         {"activity_name",
          // The page's answer to "window://close-requested" {requestId}.
          "answer_close_request",
          "available_monitors",
          "center",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "hide",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "maximize",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_always_on_top",
          "set_focus",
          "set_size",
          "set_title",
          "show",
          "start_dragging",
          "theme",
          "title",
          "toggle_maximize",
          // The external-document page destroys its own window once it may close.
          "destroy"}},
    };
}

// Gives the scope numbers of one command, which refer to the scope list in build_capability. For
// example, "http" with "fetch_send" gives 8, while "fs" with "read_file" reaches the end and gets
// no number, so its entry carries no scope of its own.
std::vector<int> scopes_of(std::string_view service, std::string_view command) {
    if (service == "opener") {
        if (command == "open_path") {
            return {1};
        }
        if (command == "open_url") {
            return {11};
        }
    }
    if (service == "fs") {
        if (command == "exists") {
            return {2};
        }
        if (command == "watch") {
            return {3};
        }
        if (command == "unwatch") {
            return {4};
        }
    }
    if (service == "shell" && command == "execute") {
        return {5};
    }
    if (service == "http") {
        if (command == "fetch") {
            return {6};
        }
        if (command == "fetch_cancel") {
            return {7};
        }
        if (command == "fetch_send") {
            return {8};
        }
        if (command == "fetch_read_body") {
            return {9};
        }
        if (command == "fetch_cancel_body") {
            return {10};
        }
    }
    return {};
}

// An argument spelled out literally; the false marks the text as not being a pattern.
ShellArgument fixed(std::string_view text) {
    return {text, false};
}
// An argument the caller supplies, described by a regular expression; the true marks the text as a
// pattern. Like fixed, it keeps a view, so the text has to outlive the entry.
ShellArgument validator(std::string_view pattern) {
    return {pattern, true};
}

// Arguments that git could read as an option when they begin with "-" (a
// pasted URL "--upload-pack=…" would run a program) admit no leading "-".
constexpr std::string_view ANY = ".+";
// The lookahead tests just the first character: "fix-1" matches and "-f" does not, and an empty
// argument fails because at least one character is needed. This relies on the pattern being
// matched against the whole argument, since a search within "-f" could still match from its second
// character.
constexpr std::string_view NO_OPTION = "(?!-).+";

// Lists the git command lines that may be run, each as an entry name, a program and its arguments
// in order. With the workspace "/notes" and the file "a.md", "run-git-add" stands for: git -C
// /notes add a.md. The wide pattern is used where git takes the next argument as an option's
// value, after "-C" and "-m", so a leading "-" is not read as an option there. Values that stand
// on their own use NO_OPTION instead.
std::vector<ShellEntry> git_entries() {
    const auto workspace = validator(ANY);
    return {
        {"run-git-init", "git", {fixed("-C"), workspace, fixed("init")}},
        {"run-fetch-git-origin",
         "git",
         {fixed("-C"), workspace, fixed("remote"), fixed("get-url"), fixed("origin")}},
        {"remote-add-origin",
         "git",
         {fixed("-C"),
          workspace,
          fixed("remote"),
          fixed("add"),
          fixed("origin"),
          validator(NO_OPTION)}},
        {"run-git-commit",
         "git",
         {fixed("-C"), workspace, fixed("commit"), fixed("-m"), validator(ANY)}},
        {"run-git-push",
         "git",
         {fixed("-C"), workspace, fixed("push"), fixed("origin"), fixed("main")}},
        {"run-git-pull",
         "git",
         {fixed("-C"),
          workspace,
          fixed("pull"),
          fixed("--ff"),
          fixed("origin"),
          fixed("main"),
          validator("--strategy-option=(theirs|ours)")}},
        {"run-git-pull-origin-main",
         "git",
         {fixed("-C"), workspace, fixed("pull"), fixed("origin"), fixed("main")}},
        {"run-git-status", "git", {fixed("-C"), workspace, fixed("status")}},
        {"run-git-add", "git", {fixed("-C"), workspace, fixed("add"), validator(NO_OPTION)}},
        {"run-git-set-branch",
         "git",
         {fixed("-C"), workspace, fixed("branch"), fixed("-M"), validator(NO_OPTION)}},
        {"run-git-rebase-config",
         "git",
         {fixed("-C"), workspace, fixed("config"), fixed("pull.rebase"), fixed("false")}},
        {"run-git-rev-list",
         "git",
         {fixed("-C"), workspace, fixed("rev-list"), fixed("--count"), fixed("origin/main..HEAD")}},
        {"run-git-clone", "git", {fixed("clone"), validator(NO_OPTION), validator(NO_OPTION)}},
        {"run-git-version", "git", {fixed("--version")}},
    };
}

// Plain http is listed for the local machine alone, on whatever port, while https is listed for
// every host. The five fetch commands share this list, so sending, reading and cancelling a
// request are held to the same addresses.
std::vector<std::string_view> http_urls() {
    return {"http://localhost:*", "http://127.0.0.1:*", "https://*"};
}

// Flattens the grouped command table into one list and attaches the scopes, both those referred to
// by number and those that belong to a whole service.
Capability build_capability() {
    Capability capability;
    capability.windows.assign(std::begin(WINDOW_PATTERNS), std::end(WINDOW_PATTERNS));
    for (const auto& group : allowed_service_commands()) {
        for (const auto command : group.commands) {
            // The service and the command stay separate fields, so "exists" in the "fs" group
            // becomes the entry "fs", "exists" with scope 2.
            capability.commands.push_back(
                {group.service, command, scopes_of(group.service, command)});
        }
    }
    // Each entry holds a number, then path patterns, addresses and program entries; a scope fills
    // the list its commands need and leaves the others empty. The numbers 1 to 11 are the ones
    // scopes_of returns, so adding or renumbering a scope means changing both places.
    capability.scopes = {
        {1,
         {{"/**/*.*", false},
          {"/**/.*/**", false},
          {"/**/.files/**", false},
          {"/**/.files/*.pdf", false},
          {"/**", false}},
         {},
         {}},
        {2, {{"/", false}, {"/**", false}}, {}, {}},
        {3, {{"/", false}, {"/**", false}, {"**/.*", false}, {"/**/.*/**", false}}, {}, {}},
        {4, {{"/", false}, {"/**", false}}, {}, {}},
        {5, {}, {}, git_entries()},
        {6, {}, http_urls(), {}},
        {7, {}, http_urls(), {}},
        {8, {}, http_urls(), {}},
        {9, {}, http_urls(), {}},
        {10, {}, http_urls(), {}},
        {11, {}, {"*"}, {}},
    };
    // These are keyed by service name instead of by number, so no command entry refers to them
    // through scopes_of.
    capability.service_scopes = {
        {"fs",
         {{"/", false},
          {"/**", false},
          {"/**/.attachments/**", false},
          {"$HOME", true},
          {"$HOME/**", true}},
         {}},
        {"opener", {}, {"mailto:*", "tel:*", "http://*", "https://*"}},
    };
    return capability;
}

// Frames: the page itself, the product's web site when it has one, and YouTube's players.
std::string_view frame_sources() {
    // The text is put together on the first call and kept for the life of the program, because the
    // function returns a view into it and the policy below stores that view. A plain local string
    // would be gone by then.
    static const std::string sources = [] {
        std::string out = "'self'";
        // Without an origin nothing is added, not even the separating space.
        if (!endpoints::WEB_SITE_ORIGIN.empty()) {
            out += fmt::format(" {}", endpoints::WEB_SITE_ORIGIN);
        }
        return out + " https://www.youtube.com https://www.youtube-nocookie.com";
    }();
    return sources;
}

// Fills in the whole configuration from compiled constants and literals; app_config keeps the one
// result.
AppConfig build_app_config() {
    AppConfig config;
    config.product_name = PRODUCT_NAME;
    config.version = APP_VERSION;
    config.identifier = APP_IDENTIFIER;
    config.package_name = "vellaris";
    // This is the one window the configuration itself describes; workspace and note windows are
    // built later by commands. Its label is also what the session restore checks for before it
    // lets a caller proceed.
    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Vellaris";
    main.width = 1280;
    main.height = 768;
    main.min_width = 480;
    main.min_height = 640;
    config.windows = {main};
    // The order here is the order in the rendered policy. The names "connect-src" and "media-src"
    // are also compared in content_security_policy, so a renamed directive would no longer receive
    // the page's origin.
    config.content_security_policy = {
        {"connect-src",
         "ipc: http://ipc.localhost http: https: http://localhost: ws://localhost:*"},
        {"default-src", "'self'"},
        {"frame-src", frame_sources()},
        {"img-src", "'self' asset: http://* https://* data: blob:"},
        // blob: for attachments the desktop page plays from a fetched copy: its
        // web view's media player reads no custom-scheme address.
        {"media-src", "stream: http://* https://* asset: https://* blob:"},
        {"script-src", "'self' 'wasm-unsafe-eval' https://www.youtube.com https://s.ytimg.com"},
        {"style-src", "'self' 'unsafe-inline'"},
    };
    config.asset_scope = "**";
#ifdef VELLARIS_STAGING
    // A staging build claims its own scheme, so that its links and those of the regular
    // application do not compete on one machine. url_scheme_for names the same two schemes and has
    // to change with them.
    config.deep_link_schemes = {"vellaris-staging"};
#else
    config.deep_link_schemes = {"vellaris"};
#endif
    config.updater.endpoints.assign(endpoints::RELEASE_ENDPOINTS.begin(),
                                    endpoints::RELEASE_ENDPOINTS.end());
    // Only the public half: the signing key stays with the release process.
    config.updater.public_key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDc4MEEwMjFEMzJDRTMzQTEKUldTaE04NHlI"
        "UUlLZUZ5amVBbEpkNjc4NGhHVXFCSkwrMW1xaGRiQld3L3BLZ3NTRE9HVUtHaWcK";
    config.updater.windows_install_mode = "passive";
    config.capability = build_capability();
    return config;
}

}  // namespace

// The static is initialised on the first call, and the language makes that happen once even when
// threads race for it. The reference stays good until the program exits, so callers may keep it.
const AppConfig& app_config() {
    static const AppConfig config = build_app_config();
    return config;
}

// Renders the directives as configured, in order, with "; " between them. The text is empty only
// before the first directive, so there is no separator at the start or the end.
std::string content_security_policy_text(const AppConfig& config) {
    std::string out;
    for (const auto& directive : config.content_security_policy) {
        if (!out.empty()) {
            out += "; ";
        }
        out += directive.name;
        out += ' ';
        out += directive.sources;
    }
    return out;
}

std::string content_security_policy(const AppConfig& config, std::string_view page_origin) {
    std::string policy;
    for (const auto& directive : config.content_security_policy) {
        if (!policy.empty()) {
            policy += "; ";
        }
        policy += fmt::format("{} {}", directive.name, directive.sources);
        if (directive.name == "connect-src") {
            policy += fmt::format(" {} asset:", page_origin);
        } else if (directive.name == "media-src") {
            policy += fmt::format(" {}", page_origin);
        }
    }
    return policy;
}

// Chooses by the identifier at run time, where the configuration chooses at compile time. The
// comparison is exact, so any identifier other than the staging one, an empty one included, gives
// the regular scheme.
std::string_view url_scheme_for(std::string_view identifier) {
    return identifier == "app.vellaris.staging" ? "vellaris-staging" : "vellaris";
}

}  // namespace vellaris
