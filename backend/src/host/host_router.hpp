#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capability.hpp"
#include "host/deep_links.hpp"
#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "host/plugin_router.hpp"
#include "lib/app_context.hpp"

namespace vellaris::host {

/// The plugin router both hosts own: the capability check first, then the
/// service. Services that need no window system live here; the others go to
/// the host's DesktopServices. Slow work (git, HTTP, files, updates) runs on
/// the runtime's blocking pool, so `call` returns at once.
class HostRouter final : public PluginRouter {
public:
    /// `deep_links`: the links the application was last handed, which the
    /// host keeps current; `file_roots`, when not empty: the only folders
    /// "plugin:fs" may reach; `release_endpoints`, when set: the updater's
    /// endpoints in place of the compiled ones.
    static Result<std::unique_ptr<HostRouter>>
    create(AppContext& app,
           EventHub& events,
           DesktopServices& desktop,
           DeepLinks& deep_links,
           std::vector<std::filesystem::path> file_roots = {},
           std::optional<std::vector<std::string>> release_endpoints = std::nullopt);
    ~HostRouter() override;

    void call(PluginCall&& call) override;

    /// Ends the HTTP transfers in flight; the exit calls it before the runtime stops.
    void cancel_transfers();

    /// The router's state, defined in its source file.
    struct Services;

private:
    explicit HostRouter(std::unique_ptr<Services> services);

    std::unique_ptr<Services> m_services;
};

}  // namespace vellaris::host
