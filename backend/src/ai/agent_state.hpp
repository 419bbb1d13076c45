#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <sys/types.h>

#include "ai/mcp/records.hpp"
#include "ai/ticket_lock.hpp"
#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/locked.hpp"
#include "platform/child_process.hpp"

namespace vellaris::ai {

/// Every time limit of the agent bridges, in one place so that tests can
/// shorten them.
struct AgentTimeLimits {
    /// Each JSON-RPC message Codex is waited for.
    std::chrono::milliseconds codex_message{60'000};
    /// The interface's result of a Codex tool call.
    std::chrono::milliseconds codex_tool_result{60'000};
    /// The proxy's connection to the tool bridge, and each bridge result.
    std::chrono::milliseconds bridge_connect{30'000};
    std::chrono::milliseconds bridge_result{30'000};
    /// A Claude Code or OpenCode turn, from the moment its input is written.
    std::chrono::milliseconds cli_turn{300'000};
    /// The Claude Code and OpenCode model lists.
    std::chrono::milliseconds model_list{30'000};
    /// The Claude Code sign-in check.
    std::chrono::milliseconds sign_in_check{15'000};
    /// The slice in which Claude Code and OpenCode output is read.
    std::chrono::milliseconds read_slice{200};
};

/// `CodexToolResult`: what the interface answers a Codex tool call with.
struct CodexToolResult {
    std::vector<json> content_items;
    bool success = false;
    static constexpr std::string_view NAME = "CodexToolResult";
    static constexpr auto FIELDS =
        std::make_tuple(field("contentItems", &CodexToolResult::content_items),
                        field("success", &CodexToolResult::success));
};

/// The one-shot channel on which a waiting tool call receives its result.
struct CodexToolResultChannel {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<CodexToolResult> result;  // guarded by mutex
    bool closed = false;                    // the waiting side has gone; guarded by mutex
};

/// The one-shot channel on which a bridge's waiting call receives its result.
struct CliToolResultChannel {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<mcp::CliMcpToolResult> result;  // guarded by mutex
    bool closed = false;                          // the bridge stopped waiting; guarded by mutex
};

/// The subsystem's process-wide state: the time limits, the Codex cancel set
/// and pending tool calls, and the agent processes that are running.
class AgentState {
public:
    AgentTimeLimits limits() const;
    void set_limits(const AgentTimeLimits& limits);

    /// Request ids whose turns are to stop at their next message.
    Locked<std::set<std::string>> codex_cancellations{"Codex cancellation state"};
    /// Open Codex tool calls by "{requestId}:{callId}".
    Locked<std::map<std::string, std::shared_ptr<CodexToolResultChannel>>> codex_tool_results{
        "Codex tool result state"};

    /// Request ids whose Claude Code turns are to stop at their next check.
    Locked<std::set<std::string>> claude_code_cancellations{"Claude Code cancellation state"};
    /// Lets one Claude Code process of ours run at a time, first come first served.
    TicketLock claude_code_run_lock;

    /// Request ids whose OpenCode turns are to stop at their next check.
    Locked<std::set<std::string>> opencode_cancellations{"OpenCode cancellation state"};

    /// The tool bridges' open calls by call id, shared by every bridge.
    Locked<std::map<std::string, std::shared_ptr<CliToolResultChannel>>> cli_tool_results{
        "CLI tool result state"};

    /// Registers a tool bridge's socket so that stop_all can shut it down,
    /// which wakes the bridge's task; false once the application is stopping.
    bool track_socket(int fd);
    void untrack_socket(int fd);

    /// Registers a running agent process so that stop_all can end it; false
    /// once the application is stopping (the caller then stops it itself).
    bool track(pid_t pid);
    void untrack(pid_t pid);

    /// At shut-down: kills every running agent's process group, shuts every
    /// bridge socket down and wakes every waiting tool call, so each turn and
    /// bridge ends at once.
    void stop_all();

private:
    mutable std::mutex m_mutex;
    AgentTimeLimits m_limits;   // guarded by m_mutex
    std::set<pid_t> m_running;  // guarded by m_mutex; each still unreaped
    std::set<int> m_sockets;    // guarded by m_mutex; each still open
    bool m_stopping = false;    // guarded by m_mutex
};

/// A started agent process, tracked while it runs; dropping it untracks it,
/// then kills its process group and reaps it.
class AgentProcess {
public:
    AgentProcess(AgentState& state, platform::ChildProcess child);
    AgentProcess(AgentProcess&& other) noexcept;
    AgentProcess& operator=(AgentProcess&&) = delete;
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    ~AgentProcess();

    platform::ChildProcess& child() { return m_child; }
    /// Untracks, kills the group and reaps; safe to repeat.
    platform::ExitStatus stop();
    /// Waits, without a limit, for the child to end by itself; then untracks,
    /// kills what is left of its group and reaps.
    platform::ExitStatus wait();

private:
    AgentState* m_state;
    platform::ChildProcess m_child;
    bool m_tracked = false;
};

}  // namespace vellaris::ai
