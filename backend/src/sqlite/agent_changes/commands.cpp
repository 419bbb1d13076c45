/*
 * Exposes the agent change log as four asynchronous commands. Each command has an argument struct
 * whose FIELDS tie the JSON keys to its members; the handler gets a connection through
 * with_app_database and hands the arguments to the matching storage function. The handlers hold no
 * state of their own, and errors from the database or the clock become the command's error.
 */
#include "sqlite/agent_changes/commands.hpp"

#include <cstdint>
#include <string>

#include "sqlite/agent_changes/agent_changes.hpp"
#include "sqlite/command_support.hpp"

namespace vellaris::sqlite {
namespace {

struct RecordArgs {
    std::string workspace_id;
    // Decoded through AgentChange's own FIELDS, so its keys are set there and not here.
    AgentChange change;
    static constexpr auto FIELDS = std::make_tuple(field("workspaceId", &RecordArgs::workspace_id),
                                                   field("change", &RecordArgs::change));
};

struct ListArgs {
    std::string workspace_id;
    // Taken as sent; list_recent_agent_changes lowers it to the cap.
    std::uint32_t limit = 0;
    static constexpr auto FIELDS = std::make_tuple(field("workspaceId", &ListArgs::workspace_id),
                                                   field("limit", &ListArgs::limit));
};

struct EntryArgs {
    std::string workspace_id;
    std::string id;
    static constexpr auto FIELDS = std::make_tuple(field("workspaceId", &EntryArgs::workspace_id),
                                                   field("id", &EntryArgs::id));
};

struct MarkArgs {
    std::string workspace_id;
    std::string id;
    // The caller supplies the undo time; the clock is not read for it.
    std::int64_t undone_at = 0;
    static constexpr auto FIELDS = std::make_tuple(field("workspaceId", &MarkArgs::workspace_id),
                                                   field("id", &MarkArgs::id),
                                                   field("undoneAt", &MarkArgs::undone_at));
};

// Each call waits on SQLite (up to the busy timeout): on the blocking pool,
// so the async workers stay free.
constexpr AsyncOptions READS{.blocking = true};
// Used for recording and marking, the two commands that change rows.
constexpr AsyncOptions WRITES{.blocking = true, .writes = true};

}  // namespace

void register_agent_change_commands(CommandTable& table) {
    table.add_async<RecordArgs>(
        "record_agent_change",
        [](CommandCall& call, const RecordArgs& args) -> Result<AgentChange> {
            auto recorded = with_app_database(call, [&](Connection& connection) {
                return record_agent_change(connection, args.workspace_id, args.change);
            });
            if (!recorded) {
                return tl::make_unexpected(recorded.error());
            }
            // Recording gives no value back, so the answer is the change as it was received, not a
            // row read again from the table.
            return args.change;
        },
        WRITES);
    table.add_async<ListArgs>(
        "list_recent_agent_changes",
        [](CommandCall& call, const ListArgs& args) {
            return with_app_database(
                call, [&](Connection& connection) -> Result<std::vector<AgentChange>> {
                    // The window ends at the present, so the caller sends no time. If the clock
                    // fails, the query is not run.
                    auto now = agent_change_now_ms();
                    if (!now) {
                        return tl::make_unexpected(now.error());
                    }
                    return list_recent_agent_changes(
                        connection, args.workspace_id, *now, args.limit);
                });
        },
        READS);
    table.add_async<EntryArgs>(
        "get_agent_change",
        [](CommandCall& call, const EntryArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return get_agent_change(connection, args.workspace_id, args.id);
            });
        },
        READS);
    table.add_async<MarkArgs>(
        "mark_agent_change_undone",
        [](CommandCall& call, const MarkArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                // The answer is false, not an error, when the entry is unknown or was undone
                // before.
                return mark_agent_change_undone(
                    connection, args.workspace_id, args.id, args.undone_at);
            });
        },
        WRITES);
}

}  // namespace vellaris::sqlite
