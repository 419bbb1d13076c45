#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/line_reader.hpp"
#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "lib/locked.hpp"
#include "lib/result.hpp"

// What the Claude Code and OpenCode turns do alike: the transcript they are
// given, the input written under a deadline, the output read to the turn's
// end with the cancel check, the stream events and reading members out of
// the agents' JSON lines.
namespace vellaris::ai {

/// Each message as "{ROLE}:\n{content}" (the role fully upper-cased),
/// joined by "\n\n".
std::string build_transcript(const std::vector<std::pair<std::string, std::string>>& messages);

template <class Message>
requires requires(const Message& message) {
    message.role;
    message.content;
}
std::string build_transcript(const std::vector<Message>& messages) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(messages.size());
    for (const auto& message : messages) {
        pairs.emplace_back(message.role, message.content);
    }
    return build_transcript(pairs);
}

/// Writes all of `bytes` before `deadline`, failing with "timed out" after
/// it: an agent that never reads must not hold its turn for ever.
Result<void> write_before(int fd, std::string_view bytes, Clock::time_point deadline);

/// Removes the turn's id from its agent's cancel set; whether it was there.
/// An unusable set skips the check.
bool take_cancellation(Locked<std::set<std::string>>& cancellations, const std::string& request_id);

/// Adds the id to the cancel set (nothing when the set is unusable).
void record_cancellation(Locked<std::set<std::string>>& cancellations,
                         const std::string& request_id);

/// Sends one `AiStreamEvent` to every window: the text goes in `error` for
/// the kind "error", in `content` otherwise.
void emit_stream_event(AppContext& app,
                       std::string_view event_name,
                       const std::string& request_id,
                       std::string kind,
                       std::optional<std::string> text);

/// The texts of one agent's turn. A text ending in ": " is followed by the cause.
struct CliTurnTexts {
    std::string_view event_name;      // the stream event of the agent
    std::string_view input_missing;   // "Failed to open {agent} input"
    std::string_view input_failed;    // "Failed to write {agent} input: "
    std::string_view output_missing;  // "Failed to read {agent} output"
    std::string_view output_failed;   // "Failed to read {agent} output: "
    std::string_view exit_unknown;    // "Failed to wait for {agent}: the exit status is unknown"
    std::string_view timed_out;       // "Timed out waiting for {agent}", an "error" event
};

enum class LineOutcome { Goes, EndsTurn };

/// What one agent does with its output: each line, and the exit (with a
/// known status) after the output has ended.
struct CliTurnHandlers {
    std::function<LineOutcome(std::string_view line)> on_line;
    std::function<void(const platform::ExitStatus& status)> on_exit;
};

/// The end of a Claude Code or OpenCode turn: writes `input` before the turn
/// limit and closes it, then reads the output in slices until a line ends
/// the turn, the output ends (the child is waited for), the limit passes
/// (an "error" event) or the turn is cancelled (no event). Every way out but
/// the output's end stops the child. Failures of our own are the answer's
/// error text, with no event.
Result<void> finish_cli_turn(AppContext& app,
                             const std::string& request_id,
                             AgentProcess& process,
                             std::string_view input,
                             Locked<std::set<std::string>>& cancellations,
                             const AgentTimeLimits& limits,
                             const CliTurnTexts& texts,
                             const CliTurnHandlers& handlers);

/// The member `key` of an object, or null when absent or not an object.
const json* json_member(const json& value, const char* key);

/// The value at a path of object keys, or null when any step is absent.
const json* json_at(const json& value, std::initializer_list<const char*> keys);

}  // namespace vellaris::ai
