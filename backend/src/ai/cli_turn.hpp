#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/line_reader.hpp"
#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "lib/locked.hpp"
#include "lib/result.hpp"

// What the Claude Code and OpenCode turns do alike: the transcript they are
// given, the prompt written under a deadline, the cancel check, the stream
// events and reading members out of the agents' JSON lines.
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

/// The member `key` of an object, or null when absent or not an object.
const json* json_member(const json& value, const char* key);

/// The value at a path of object keys, or null when any step is absent.
const json* json_at(const json& value, std::initializer_list<const char*> keys);

}  // namespace vellaris::ai
