#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "host/host_router.hpp"
#include "lib/command_dispatcher.hpp"
#include "lib/command_port.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "lib/state_registry.hpp"
#include "lib/window_host.hpp"
#include "sqlite/search/commands.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::app {

/// What a host builds its back end with.
struct BackendOptions {
    std::filesystem::path data_dir;
    /// Where events go; null drops them.
    EventSink* events = nullptr;
    /// The host's windows; null for a host without windows.
    WindowHost* windows = nullptr;
    /// With both, "plugin:" calls reach the host services; without, they are
    /// unknown names like any other.
    host::EventHub* hub = nullptr;
    host::DesktopServices* desktop = nullptr;
    /// When not empty, the only folders "plugin:fs" may reach (the loopback test host).
    std::vector<std::filesystem::path> file_roots = {};
    /// When set, the updater's release endpoints in place of the compiled ones
    /// (the loopback test host's address overrides).
    std::optional<std::vector<std::string>> release_endpoints = std::nullopt;
    /// What note reads and deletes hand their notes to; empty, the heading
    /// index's own refresh (a test passes one that records the calls).
    workspace::HeadingIndexRefresh heading_refresh = {};
    /// Zero picks the runtime's defaults.
    std::size_t workers = 0;
    std::size_t blocking_threads = 0;
};

/// The one back end every host runs: the managed state, the async runtime,
/// the command table with every subsystem's commands, and the host services'
/// router. Built the same way by the desktop host, vellaris-invoke, the
/// loopback test host, the tests and the benchmarks.
class Backend final : public CommandPort {
public:
    static Result<std::unique_ptr<Backend>> create(const BackendOptions& options);
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    void call(Invocation invocation) override;
    void call(std::string name, JsonDocument args, std::string window_label, Reply reply) {
        call(Invocation{
            std::move(name), std::move(args), std::move(window_label), std::move(reply), {}});
    }

    AppContext& app() override { return m_app; }
    void stop_transfers() override;
    Runtime& runtime() { return m_runtime; }
    StateRegistry& states() { return m_states; }
    const CommandTable& table() const { return m_table; }

private:
    explicit Backend(const BackendOptions& options);

    StateRegistry m_states;
    Runtime m_runtime;
    NullEventSink m_no_events;
    AppContext m_app;
    sqlite::search::SearchState m_search;
    CommandTable m_table;
    CommandDispatcher m_dispatcher;
    std::unique_ptr<host::HostRouter> m_router;
};

/// The answer for a name that no command has.
std::string command_not_found_text(std::string_view name);

}  // namespace vellaris::app
