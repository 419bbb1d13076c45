#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "lib/shell/embedded_assets.hpp"

namespace vellaris::shell {

/// A window that the host creates at start-up.
struct WindowConfig {
    std::string label;
    std::string page;  ///< the embedded page it shows
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
    bool decorations = true;
    bool resizable = true;
    bool focus = true;
    /// Off: dropped files reach the page as ordinary drop events.
    bool host_file_drop = false;
};

/// The application's fixed configuration, built once before any window exists.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    /// Directive and sources, in order.
    std::vector<std::pair<std::string, std::string>> security_policy;
    /// Which local paths the asset protocol may serve.
    std::string asset_scope;
    std::vector<std::string> deep_link_schemes;
    const EmbeddedAssets* assets = nullptr;
};

/// Builds the configuration over the asset table; fails when the table lacks
/// the main window's page.
Result<AppConfig> generated_context(const EmbeddedAssets& assets);

/// Why the configuration thread gave no configuration.
enum class ContextFailure { ThreadNotCreated, BuilderFailed };

struct ContextThreadError {
    ContextFailure kind;
    std::string message;
};

/// Runs `generated_context` on a new thread with an 8 MiB stack and waits for it.
tl::expected<AppConfig, ContextThreadError> spawn_context_thread(const EmbeddedAssets& assets);

/// The policy header as sent with every page served from `page_origin`. Its
/// connect-src and media-src also name the page's own origin (and connect-src
/// the asset protocol): a custom-scheme page is not covered by the "http:"
/// and "https:" sources, so without them the interface could not fetch itself.
std::string content_security_policy(const AppConfig& config, std::string_view page_origin);

/// "vellaris-staging" for the staging identifier, else "vellaris".
std::string_view url_scheme_for(std::string_view identifier);

}  // namespace vellaris::shell
