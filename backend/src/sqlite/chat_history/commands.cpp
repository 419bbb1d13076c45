/*
 * Registers one asynchronous command that runs a request on the app database, announces what
 * changed and returns the answer. Events go out after the database call has succeeded, so a failed
 * request announces nothing.
 */
#include "sqlite/chat_history/commands.hpp"

#include <cstdio>
#include <exception>

#include "sqlite/chat_history/chat_history.hpp"
#include "sqlite/command_support.hpp"

namespace vellaris::sqlite {
namespace {

struct ChatHistoryArgs {
    ChatHistoryRequest request;
    static constexpr auto FIELDS = std::make_tuple(field("request", &ChatHistoryArgs::request));
};

void broadcast(EventSink& events, const ChatHistoryChanged& changed) {
    // By now the database work is done, so an exception from the sink is logged and dropped.
    // Letting it out would report a failure for a change that was made, and would skip the
    // remaining events.
    try {
        events.emit(CHAT_HISTORY_CHANGED_EVENT, to_json(changed), std::nullopt);
    } catch (const std::exception&) {
        std::fputs("Could not broadcast chat history change\n", stderr);
    }
}

}  // namespace

void register_chat_history_commands(CommandTable& table) {
    table.add_async<ChatHistoryArgs>(
        "chat_history",
        [](CommandCall& call, const ChatHistoryArgs& args) -> Result<ordered_json> {
            auto outcome = with_app_database(call, [&](Connection& connection) {
                return run_chat_history_request(connection, args.request);
            });
            // One text for every failure: the interface shows nothing more.
            if (!outcome) {
                return fail(std::string(CHAT_HISTORY_FAILED));
            }
            for (const ChatHistoryChanged& changed : outcome->changes) {
                broadcast(call.app.events, changed);
            }
            // The loop above read only `changes`, so the answer can be moved out instead of
            // copied.
            return std::move(outcome->answer);
        },
        AsyncOptions{.blocking = true, .writes = true});
}

}  // namespace vellaris::sqlite
