/*
 * Builds the command table and runs single calls against it. A call's name is looked up, its
 * handler runs on the calling thread or in a task on the runtime, and the answer leaves through
 * the invocation's own reply. Handlers find shared objects in the state registry by type, so the
 * registry has to be filled before a command that needs one of them is called.
 */
#include "commands/dispatcher.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ai/commands.hpp"
#include "commands/window/window_commands.hpp"
#include "host/commands.hpp"
#include "lib/opened_file_queue.hpp"
#include "lib/shell/commands.hpp"
#include "markdown/commands.hpp"
#include "sqlite/commands.hpp"
#include "sqlite/embeddings/embedding_state.hpp"
#include "windows/quick_capture/gesture.hpp"
#include "windows/window_state.hpp"
#include "workspace/commands.hpp"
#include "workspace/watcher_state.hpp"

namespace vellaris {
namespace {

// Every command name is snake_case of 9 to 44 bytes; others cannot match.
constexpr std::size_t SHORTEST_NAME = 9;
// A command whose name falls outside these bounds would sit in the table and never be found, so
// widen them along with such a name. The 42 bytes of "is_double_modifier_quick_capture_supported"
// still fit.
constexpr std::size_t LONGEST_NAME = 44;

// Runs a handler and turns anything it throws into one error answer and one
// diagnostic line, so nothing escapes into the event loop or a worker.
Result<ordered_json>
run_handler(const CommandEntry& entry, AppContext& app, const Invocation& invocation) {
    try {
        const Args args(invocation.name, invocation.args);
        CommandCall call{app, args, invocation.window_label};
        return entry.handler(call);
    } catch (const std::exception& error) {
        std::fprintf(
            stderr, "[vellaris] command %s failed: %s\n", invocation.name.c_str(), error.what());
        return fail(fmt::format("Failed to run {}: {}", invocation.name, error.what()));
    } catch (...) {
        std::fprintf(stderr, "[vellaris] command %s failed\n", invocation.name.c_str());
        return fail(fmt::format("Failed to run {}", invocation.name));
    }
}

// Switching on starts the watch thread if none is running yet and then sets the flag that the
// thread was given; switching off just clears that flag and leaves the thread alone.
Result<ordered_json> set_double_modifier_quick_capture_enabled(CommandCall& call) {
    auto enabled = call.args.get<bool>("enabled");
    if (!enabled) {
        return tl::make_unexpected(enabled.error());
    }
    auto* state = call.app.states.get<windows::DoubleModifierQuickCaptureState>();
    if (state == nullptr) {
        return fail("state not managed for field `state` on command "
                    "`set_double_modifier_quick_capture_enabled`");
    }
    // The exchange tests and claims the start in one atomic step, so two calls at once cannot both
    // start a thread. With false as the argument the right side is not evaluated, and the claim
    // stays untouched.
    if (*enabled && !state->gesture_thread_started.exchange(true)) {
        try {
            // The thread gets the context by reference, so the context has to outlive it.
            std::thread(windows::run_double_modifier_watch_loop, std::ref(call.app), state->enabled)
                .detach();
        } catch (const std::system_error& error) {
            // Without the thread the gesture can never fire: let a later call try again.
            state->gesture_thread_started.store(false);
            return fail(
                fmt::format("Failed to start the double-Ctrl gesture thread: {}", error.what()));
        }
    }
    // Stored last, so that a failed thread start leaves the earlier setting in place.
    state->enabled->store(*enabled);
    return nullptr;
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

// Both false returns come before the invocation is moved from, so the caller still holds the reply
// and can answer the unknown name itself.
bool dispatch_command(AppContext& app, const CommandTable& table, Invocation&& invocation) {
    const std::size_t length = invocation.name.size();
    if (length < SHORTEST_NAME || length > LONGEST_NAME) {
        return false;
    }
    const CommandEntry* entry = table.find(invocation.name);
    if (entry == nullptr) {
        return false;
    }
    if (entry->kind == CommandKind::Sync) {
        auto answer = run_handler(*entry, app, invocation);
        invocation.reply(std::move(answer));
        return true;
    }
    // The task owns the invocation because this function may return before it runs. The context
    // and the table entry are merely pointed at, so both must stay alive and in place until the
    // task ends.
    app.runtime.spawn([&app, entry, invocation = std::move(invocation)]() mutable {
        auto answer = run_handler(*entry, app, invocation);
        invocation.reply(std::move(answer));
    });
    return true;
}

CommandTable build_command_table() {
    CommandTable table;
    table.add_sync("is_double_modifier_quick_capture_supported",
                   [](CommandCall&) -> Result<ordered_json> { return true; });
    table.add_sync("set_double_modifier_quick_capture_enabled",
                   set_double_modifier_quick_capture_enabled);
    shell::register_shell_commands(table);
    workspace::register_workspace_commands(table);
    markdown::register_markdown_commands(table);
    sqlite::register_sqlite_commands(table);
    ai::register_ai_commands(table);
    windows::register_window_commands(table);
    host::register_host_commands(table);
    return table;
}

void register_managed_state(StateRegistry& states) {
    states.manage(std::make_shared<embeddings::AppEmbeddingState>());
    states.manage(std::make_shared<windows::VellarisTray>());
    states.manage(std::make_shared<workspace::WorkspaceWatcherState>());
    states.manage(std::make_shared<windows::WorkspaceWindowState>());
    states.manage(std::make_shared<OpenedFileQueue>());
    states.manage(std::make_shared<windows::ExternalDocumentState>());
    states.manage(std::make_shared<windows::DoubleModifierQuickCaptureState>());
}

}  // namespace vellaris
