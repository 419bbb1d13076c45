#include "app/backend.hpp"

#include <fmt/format.h>

#include "ai/commands.hpp"
#include "host/commands.hpp"
#include "host/deep_links.hpp"
#include "host/desktop_helpers.hpp"
#include "host/url_metadata.hpp"
#include "lib/cut_journal.hpp"
#include "sqlite/commands.hpp"
#include "sqlite/embeddings/embedding_state.hpp"
#include "sqlite/headings/commands.hpp"
#include "windows/external_documents/external_documents.hpp"
#include "windows/quick_capture/commands.hpp"
#include "windows/quick_capture/gesture.hpp"
#include "windows/quick_capture/window.hpp"
#include "windows/tray/tray_commands.hpp"
#include "windows/window_commands.hpp"
#include "windows/window_state.hpp"
#include "workspace/agent_skills/agent_skill_commands.hpp"
#include "workspace/appearance/appearance_commands.hpp"
#include "workspace/catalogues/catalogue_commands.hpp"
#include "workspace/commands.hpp"
#include "workspace/opened_files.hpp"
#include "workspace/watcher_state.hpp"

namespace vellaris::app {
namespace {

/// Makes a state object, registers it for the code that finds it by type,
/// and hands it back for the register calls that take it by reference.
template <class T>
T& managed(StateRegistry& states) {
    auto state = std::make_shared<T>();
    T& held = *state;
    states.manage(std::move(state));
    return held;
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

Backend::Backend(const BackendOptions& options)
    : m_runtime(options.workers, options.blocking_threads), m_app{m_states,
                                                                  m_runtime,
                                                                  options.events != nullptr
                                                                      ? *options.events
                                                                      : m_no_events,
                                                                  options.data_dir,
                                                                  options.windows},
      m_dispatcher(m_app, m_table) {
    // Before any command reads a note: a shorter save a kill interrupted
    // is finished. Where the data folder takes no journal, saves go on
    // without one.
    if (!options.data_dir.empty()) {
        (void)use_cut_journal(options.data_dir / CUT_JOURNAL_FOLDER);
    }
    auto& embedding = managed<embeddings::AppEmbeddingState>(m_states);
    auto& tray = managed<windows::VellarisTray>(m_states);
    auto& watchers = managed<workspace::WorkspaceWatcherState>(m_states);
    auto& window_registry = managed<windows::WorkspaceWindowState>(m_states);
    auto& opened_files = managed<workspace::OpenedFileQueue>(m_states);
    auto& external_documents = managed<windows::ExternalDocumentState>(m_states);
    auto& quick_capture = managed<windows::DoubleModifierQuickCaptureState>(m_states);
    managed<host::DeepLinks>(m_states);
    auto& heading_index = managed<sqlite::HeadingIndexState>(m_states);
    auto& theme_locks = managed<workspace::ThemeFileLocks>(m_states);
    auto& agents = managed<ai::AgentState>(m_states);

    // Note reads and deletes live below the heading index: it hands them its refresh.
    workspace::HeadingIndexRefresh refresh = options.heading_refresh;
    if (!refresh) {
        refresh = [&heading_index](AppContext& app,
                                   const std::string& workspace,
                                   const std::vector<std::string>& ids) {
            sqlite::schedule_heading_index_refresh(heading_index, app, workspace, ids);
        };
    }

    // Every command of the application, registered here and nowhere else.
    // A watcher batch refreshes the notes it changed; after lost events, all of them.
    const workspace::ChangeRefresh change_refresh =
        [&heading_index, refresh](
            AppContext& app, const std::string& workspace, const workspace::ChangedPaths& paths) {
            if (paths) {
                refresh(app, workspace, *paths);
            } else {
                sqlite::schedule_full_heading_index_refresh(heading_index, app, workspace);
            }
        };
    workspace::register_workspace_commands(
        m_table, opened_files, watchers, refresh, change_refresh);
    workspace::register_catalogue_commands(m_table);
    workspace::register_appearance_commands(m_table, theme_locks);
    workspace::register_agent_skill_commands(m_table);
    sqlite::register_sqlite_commands(m_table, heading_index, m_search, embedding);
    ai::register_ai_commands(m_table, agents);
    host::register_host_commands(m_table);
    host::register_desktop_helper_commands(m_table);
    host::register_url_metadata_commands(m_table);
    windows::register_window_commands(m_table, window_registry);
    windows::register_external_document_commands(m_table, external_documents);
    windows::register_tray_commands(m_table, tray);
    windows::register_quick_capture_window_commands(m_table, window_registry, tray);
    windows::register_quick_capture_commands(m_table, quick_capture);
}

Result<std::unique_ptr<Backend>> Backend::create(const BackendOptions& options) {
    std::unique_ptr<Backend> backend(new Backend(options));
    if (options.hub != nullptr && options.desktop != nullptr) {
        auto router = host::HostRouter::create(backend->m_app,
                                               *options.hub,
                                               *options.desktop,
                                               *backend->m_states.get<host::DeepLinks>(),
                                               options.file_roots,
                                               options.release_endpoints);
        if (!router) {
            return tl::make_unexpected(router.error());
        }
        backend->m_router = std::move(*router);
    }
    return backend;
}

Backend::~Backend() {
    // The gesture thread emits through the host's event sink: it ends first.
    if (auto* gesture = m_states.get<windows::DoubleModifierQuickCaptureState>()) {
        gesture->stop();
    }
    // Watchers' batch threads send events and schedule work: they end first,
    // whichever host this is.
    if (auto* watchers = m_states.get<workspace::WorkspaceWatcherState>()) {
        workspace::stop_all_watchers(*watchers);
    }
    // External documents' watchers raise events through the host's sink too.
    if (auto* external_documents = m_states.get<windows::ExternalDocumentState>()) {
        windows::stop_external_document_watchers(*external_documents);
    }
    // Agent turns wait on their processes and tool calls: ending those ends
    // the turns, whose threads the runtime then joins.
    if (auto* agents = m_states.get<ai::AgentState>()) {
        agents->stop_all();
    }
    // HTTP transfers run on the blocking pool until their page reads them:
    // they end first. Then queued jobs are dropped (their replies answer that
    // they were cancelled) and running ones end before anything they use goes.
    stop_transfers();
    m_runtime.shutdown();
    m_router.reset();
    if (!m_app.data_dir.empty()) {
        stop_using_cut_journal(m_app.data_dir / CUT_JOURNAL_FOLDER);
    }
}

void Backend::stop_transfers() {
    if (m_router) {
        m_router->cancel_transfers();
    }
}

void Backend::call(Invocation invocation) {
    if (m_router && invocation.name.starts_with(host::PLUGIN_PREFIX)) {
        invocation.reply.set_task(m_runtime.next_task_id());
        auto reply = std::make_shared<Reply>(std::move(invocation.reply));
        m_router->call(host::PluginCall{std::move(invocation.name),
                                        std::move(invocation.args),
                                        std::move(invocation.window_label),
                                        [reply](Result<ordered_json> answer) {
                                            (*reply)(std::move(answer));
                                        }});
        return;
    }
    if (!m_dispatcher.dispatch(invocation)) {
        invocation.reply(fail(command_not_found_text(invocation.name)));
    }
}

}  // namespace vellaris::app
