/*
 * Describes the data of a Codex turn: the request that starts it, the events it sends out and the
 * tool results that come back in. The incoming structs list their JSON keys beside their members
 * in FIELDS, while the outgoing tool call event is written by to_json. The request id runs through
 * all of it, since cancelling a turn and answering a tool call both find the running turn by that
 * id. The functions share their state through AgentState.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/codex/app_server.hpp"
#include "ai/stream_event.hpp"
#include "lib/app_context.hpp"
#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::codex {

inline constexpr std::string_view CODEX_AI_EVENT = "vellaris://codex-ai";
// Each of these events expects a codex_submit_tool_result with the same request and call ids
// before the tool limit passes.
inline constexpr std::string_view CODEX_TOOL_CALL_EVENT = "vellaris://codex-tool-call";

struct CodexChatMessage {
    // "system" sends the content to the developer instructions; any other role is written as it
    // stands in front of its content.
    std::string role;
    std::string content;
    static constexpr std::string_view NAME = "CodexChatMessage";
    static constexpr auto FIELDS = std::make_tuple(field("role", &CodexChatMessage::role),
                                                   field("content", &CodexChatMessage::content));
};

struct CodexDynamicToolSpec {
    // The JSON key is "namespace", a reserved word in C++, hence the longer member name.
    std::optional<std::string> namespace_name;
    std::string name;
    std::string description;
    // Handed to "thread/start" as received, without a check of its form.
    json input_schema;
    // Unset goes out as null, which keeps it apart from false.
    std::optional<bool> defer_loading;
    static constexpr std::string_view NAME = "CodexDynamicToolSpec";
    static constexpr auto FIELDS =
        std::make_tuple(field("namespace", &CodexDynamicToolSpec::namespace_name),
                        field("name", &CodexDynamicToolSpec::name),
                        field("description", &CodexDynamicToolSpec::description),
                        field("inputSchema", &CodexDynamicToolSpec::input_schema),
                        field("deferLoading", &CodexDynamicToolSpec::defer_loading));
};

struct CodexSendMessageRequest {
    // Should differ between turns that run at once: cancellations and pending tool calls are
    // looked up by it.
    std::string request_id;
    std::optional<std::string> model;
    std::vector<CodexChatMessage> messages;
    std::optional<std::string> cwd;
    // Unset sends null for the tools, an empty list sends an empty array.
    std::optional<std::vector<CodexDynamicToolSpec>> dynamic_tools;
    std::optional<bool> web_search;
    // Sent with "turn/start", unlike the model, which goes out with "thread/start" as well.
    std::optional<std::string> reasoning_effort;
    static constexpr std::string_view NAME = "CodexSendMessageRequest";
    static constexpr auto FIELDS =
        std::make_tuple(field("requestId", &CodexSendMessageRequest::request_id),
                        field("model", &CodexSendMessageRequest::model),
                        field("messages", &CodexSendMessageRequest::messages),
                        field("cwd", &CodexSendMessageRequest::cwd),
                        field("dynamicTools", &CodexSendMessageRequest::dynamic_tools),
                        field("webSearch", &CodexSendMessageRequest::web_search),
                        field("reasoningEffort", &CodexSendMessageRequest::reasoning_effort));
};

using ai::AiStreamEvent;

struct CodexToolCallEvent {
    std::string request_id;
    std::string call_id;
    std::optional<std::string> namespace_name;
    // Empty when the call names no tool as text; a missing namespace is null in the event instead.
    std::string tool;
    // A copy of what Codex sent, of whatever JSON type, or null when it was missing.
    json arguments;
};

ordered_json to_json(const CodexToolCallEvent& event);

// Both ids must repeat those of the CodexToolCallEvent being answered, since together they form
// the key of the waiting call.
struct CodexSubmitToolResultRequest {
    std::string request_id;
    std::string call_id;
    CodexToolResult result;
    static constexpr std::string_view NAME = "CodexSubmitToolResultRequest";
    static constexpr auto FIELDS =
        std::make_tuple(field("requestId", &CodexSubmitToolResultRequest::request_id),
                        field("callId", &CodexSubmitToolResultRequest::call_id),
                        field("result", &CodexSubmitToolResultRequest::result));
};

/// The conversation split for Codex: the system messages as developer
/// instructions (none when they hold only white space), the rest as one
/// "role: content" transcript.
struct CodexPrompt {
    std::optional<std::string> developer_instructions;
    // Empty when the conversation holds system messages only.
    std::string input_text;
};

CodexPrompt split_codex_conversation(const std::vector<CodexChatMessage>& messages);

/// The `thread/start` parameters of a turn.
json thread_start_params(const CodexSendMessageRequest& request, const CodexPrompt& prompt);

/// Runs one whole turn on an app-server of its own; success is the command's null.
Result<void>
run_codex_turn(AgentState& state, AppContext& app, const CodexSendMessageRequest& request);

/// Records a cancellation for the turn with `request_id`.
Result<void> codex_cancel_message(AgentState& state, const std::string& request_id);

/// Hands the interface's result to the waiting tool call.
Result<void> codex_submit_tool_result(AgentState& state,
                                      const CodexSubmitToolResultRequest& request);

}  // namespace vellaris::ai::codex
