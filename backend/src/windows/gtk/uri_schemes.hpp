#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "host/path_glob.hpp"
#include "lib/regex.hpp"
#include "lib/runtime.hpp"
#include "windows/gtk/assets/embedded_assets.hpp"

namespace vellaris::windows::gtk {

/// What the two schemes serve; lives as long as the web context.
struct SchemeSettings {
    const EmbeddedAssets* assets = nullptr;
    std::string policy;  ///< the Content-Security-Policy of every page
    /// The local paths the asset protocol may serve; none: it serves nothing.
    std::optional<Regex> asset_scope;
    /// Opens and reads local files off the main thread.
    Runtime* runtime = nullptr;
};

/// Registers the interface's page scheme (embedded, decompressed on request)
/// and the asset protocol (local files, streamed from a blocking-pool job,
/// Range honoured) on `context`, both secure and CORS-enabled.
void register_uri_schemes(WebKitWebContext* context, SchemeSettings& settings);

}  // namespace vellaris::windows::gtk
