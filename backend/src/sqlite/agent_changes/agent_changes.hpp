#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// One file change made by an agent, stored as the interface sends it.
struct AgentChange {
    std::string id;
    std::string chat_id;
    std::int64_t created_at = 0;
    std::string kind;
    std::string path;
    std::optional<std::string> previous_content;
    std::optional<std::string> next_content;
    std::optional<std::string> destination;
    std::optional<std::vector<std::string>> created_directories;
    std::optional<std::int64_t> undone_at;
    static constexpr std::string_view NAME = "AgentChange";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("id", &AgentChange::id),
                        field("chatId", &AgentChange::chat_id),
                        field("createdAt", &AgentChange::created_at),
                        field("kind", &AgentChange::kind),
                        field("path", &AgentChange::path),
                        field("previousContent", &AgentChange::previous_content),
                        field("nextContent", &AgentChange::next_content),
                        field("destination", &AgentChange::destination),
                        field("createdDirectories", &AgentChange::created_directories),
                        field("undoneAt", &AgentChange::undone_at));
};

/// All ten keys in field order, absent values as null.
ordered_json to_json(const AgentChange& change);

/// Thirty days: how far back the recent list reaches, and how much older than
/// a new entry a kept one may be.
inline constexpr std::int64_t AGENT_CHANGE_RETENTION_MS = 2'592'000'000;
inline constexpr std::uint32_t RECENT_AGENT_CHANGES_CAP = 50;

/// `created_at` minus the retention window, held at the smallest 64-bit value
/// instead of overflowing.
std::int64_t agent_change_cut_off(std::int64_t created_at);

/// The clock the recent list reads. Tests replace it to reach the window's
/// exact edges; null puts the system clock back.
using AgentChangeClock = std::chrono::system_clock::time_point (*)();
void set_agent_change_clock(AgentChangeClock clock);

/// Now in Unix milliseconds, truncated; a clock before 1970 is an error.
Result<std::int64_t> agent_change_now_ms();

/// Prunes the workspace's entries older than the retention window before
/// `change`'s own time and inserts it, in one write transaction.
Result<void> record_agent_change(Connection& connection,
                                 std::string_view workspace_id,
                                 const AgentChange& change);

/// Open entries created at `now_ms` minus the window or later, newest first,
/// at most min(`limit`, the cap).
Result<std::vector<AgentChange>> list_recent_agent_changes(Connection& connection,
                                                           std::string_view workspace_id,
                                                           std::int64_t now_ms,
                                                           std::uint32_t limit);

/// The entry, whatever its age or state.
Result<std::optional<AgentChange>>
get_agent_change(Connection& connection, std::string_view workspace_id, std::string_view id);

/// True when this call marked an open entry undone.
Result<bool> mark_agent_change_undone(Connection& connection,
                                      std::string_view workspace_id,
                                      std::string_view id,
                                      std::int64_t undone_at);

}  // namespace vellaris::sqlite
