/*
 * Runs one chat turn on a Codex app-server of its own and reports its progress to the interface as
 * events. run_codex_turn opens a thread, starts the turn in it and then lets stream_codex_turn
 * read messages until the turn ends. Two containers in AgentState connect the running turn with
 * the other commands: a set of cancelled request ids, and a map of tool calls that wait for a
 * result. codex_cancel_message and codex_submit_tool_result fill these in, so they have to run on
 * another thread than the turn, which blocks while it reads or waits.
 */
#include "ai/codex/turn.hpp"

#include <fmt/format.h>

#include "lib/text.hpp"

namespace vellaris::ai::codex {
namespace {

// Goes back to Codex as the content of a failed tool call, so the model reads it in place of the
// tool's output.
constexpr std::string_view TOOL_TIMED_OUT_TEXT =
    "Tool call timed out before Vellaris returned a result.";

ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

void emit_codex_ai_event(AppContext& app, const AiStreamEvent& event) {
    app.events.emit(CODEX_AI_EVENT, to_json(event), std::nullopt);
}

// The kinds sent from this code are "chunk" with content, "error" with an error text, and
// "complete" with neither.
void emit_stream(AppContext& app,
                 const std::string& request_id,
                 std::string kind,
                 std::optional<std::string> content,
                 std::optional<std::string> error) {
    emit_codex_ai_event(
        app, AiStreamEvent{request_id, std::move(kind), std::move(content), std::move(error)});
}

// The pointer leads into `value` and is good only while that lives unchanged. A value that is not
// an object gives null, so lookups can be chained without a type check between them.
const json* member(const json& value, const char* key) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

/// Removes the turn's id from the cancel set; whether it was there. An
/// unusable set skips the check.
bool take_cancellation(AgentState& state, const std::string& request_id) {
    auto cancelled = state.codex_cancellations.lock();
    if (!cancelled) {
        return false;
    }
    // One erase both tests and removes, so a recorded cancellation ends one turn and is not seen
    // again.
    return (*cancelled)->erase(request_id) > 0;
}

// The second test takes non-negative numbers that are stored as signed. 7 passes; -1, 1.5 and "7"
// do not.
bool is_call_number(const json& value) {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

/// Waits for the interface's result on `channel`; a failure result when the
/// limit passes or the channel closes first.
CodexToolResult wait_for_tool_result(CodexToolResultChannel& channel,
                                     std::chrono::milliseconds limit) {
    std::unique_lock lock(channel.mutex);
    // The condition is tested before sleeping too, so a result handed over between the event and
    // this wait is not lost, and a wake-up without cause does not end the wait.
    channel.arrived.wait_for(
        lock, limit, [&channel] { return channel.result.has_value() || channel.closed; });
    // Set under the mutex however the wait ended. A submitter that has already taken the channel
    // from the map but comes too late then sees it closed and reports a failure, instead of
    // storing a result nobody reads.
    channel.closed = true;
    if (channel.result) {
        return std::move(*channel.result);
    }
    return CodexToolResult{{json{{"text", TOOL_TIMED_OUT_TEXT}, {"type", "inputText"}}}, false};
}

// Registers a channel, announces the call to the interface, waits for the result and writes it
// back to Codex. It runs inside the stream loop, so meanwhile no further message is read and no
// cancellation is noticed.
Result<void> relay_codex_tool_call(AgentState& state,
                                   AppContext& app,
                                   const std::string& request_id,
                                   CodexAppServer& server,
                                   const json& message,
                                   const json& params) {
    const json* id = member(message, "id");
    const json* call_id = member(params, "callId");
    // A call without a usable id or callId is passed over, and success is returned so that the
    // stream goes on.
    if (id == nullptr || !is_call_number(*id) || call_id == nullptr || !call_id->is_string() ||
        call_id->get_ref<const std::string&>().empty()) {
        return {};
    }
    // Request "r1" and call "c1" give "r1:c1". codex_submit_tool_result builds the same key, so
    // both formats must stay alike.
    const std::string key = fmt::format("{}:{}", request_id, call_id->get<std::string>());
    // Shared, because the submitter takes the map's pointer out and may still use the channel
    // after this function has returned.
    auto channel = std::make_shared<CodexToolResultChannel>();
    // Registered before the event goes out: an interface that answers at once would otherwise find
    // no pending call.
    if (auto calls = state.codex_tool_results.lock()) {
        (**calls)[key] = channel;
    }
    const json* namespace_value = member(params, "namespace");
    const json* tool = member(params, "tool");
    const json* arguments = member(params, "arguments");
    const CodexToolCallEvent event{
        request_id,
        call_id->get<std::string>(),
        namespace_value != nullptr && namespace_value->is_string()
            ? std::optional<std::string>(namespace_value->get<std::string>())
            : std::nullopt,
        tool != nullptr && tool->is_string() ? tool->get<std::string>() : std::string(),
        arguments != nullptr ? *arguments : json(nullptr)};
    app.events.emit(CODEX_TOOL_CALL_EVENT, to_json(event), std::nullopt);

    CodexToolResult result = wait_for_tool_result(*channel, state.limits().codex_tool_result);
    // After a delivered result the submitter has already removed the entry; this clears the one
    // left behind when the wait timed out.
    if (auto calls = state.codex_tool_results.lock()) {
        // Only our own entry: a later call under the same key may have replaced it.
        const auto found = (*calls)->find(key);
        if (found != (*calls)->end() && found->second == channel) {
            (*calls)->erase(found);
        }
    }
    // The id goes back just as it came, since that is how JSON-RPC matches an answer to its
    // request.
    const json answer = {
        {"id", *id},
        {"jsonrpc", "2.0"},
        {"result", {{"contentItems", result.content_items}, {"success", result.success}}}};
    auto written = write_codex_line(server, dump_json(answer));
    if (!written) {
        return fail(fmt::format("Failed to write Codex response: {}", written.error().message));
    }
    return {};
}

json turn_start_params(const CodexSendMessageRequest& request,
                       const std::string& thread_id,
                       const std::string& input_text) {
    // The approval and read-only settings are also given in thread_start_params, so a change of
    // policy concerns both places.
    return {
        {"approvalPolicy", "never"},
        {"effort", request.reasoning_effort ? json(*request.reasoning_effort) : json(nullptr)},
        {"input",
         json::array({{{"text", input_text}, {"text_elements", json::array()}, {"type", "text"}}})},
        {"model", request.model ? json(*request.model) : json(nullptr)},
        {"sandboxPolicy", {{"networkAccess", false}, {"type", "readOnly"}}},
        {"threadId", thread_id},
    };
}

/// The stream loop: ends with success at "turn/completed", an "error"
/// notification or a cancellation.
Result<void> stream_codex_turn(AgentState& state,
                               AppContext& app,
                               const CodexSendMessageRequest& request,
                               CodexAppServer& server) {
    const std::string& request_id = request.request_id;
    for (;;) {
        // The deadline is set anew for each message: the limit bounds the silence between two
        // messages, not the length of the whole turn.
        auto read = read_codex_message(server, Clock::now() + server.message_limit);
        if (!read) {
            return tl::make_unexpected(read.error());
        }
        // A good result that holds no message means the deadline passed; a failed read was handled
        // above.
        if (!*read) {
            return fail("Timed out waiting for Codex stream");
        }
        // Checked once a message has arrived, so a cancellation takes effect at the next message.
        // That message is dropped, and no closing event is sent.
        if (take_cancellation(state, request_id)) {
            return {};
        }
        const json& message = **read;
        const json* method = member(message, "method");
        // Messages without a method, such as answers to requests, are not part of the stream.
        if (method == nullptr || !method->is_string()) {
            continue;
        }
        // Stands in for missing parameters, so `params` can be a reference; member() finds nothing
        // in a null value.
        static const json no_params;
        const json* found_params = member(message, "params");
        const json& params = found_params != nullptr ? *found_params : no_params;
        const std::string& name = method->get_ref<const std::string&>();
        if (name == "item/agentMessage/delta") {
            const json* delta = member(params, "delta");
            if (delta != nullptr && delta->is_string()) {
                emit_stream(app, request_id, "chunk", delta->get<std::string>(), std::nullopt);
            }
        } else if (name == "item/tool/call") {
            auto relayed = relay_codex_tool_call(state, app, request_id, server, message, params);
            if (!relayed) {
                return relayed;
            }
        } else if (name == "turn/completed") {
            // `error` may be missing or null, and both mean the turn went well. {"turn": {"error":
            // {"message": "quota"}}} sends an "error" event with "quota"; an error without a
            // message text gets the general one.
            const json* turn = member(params, "turn");
            const json* error = turn != nullptr ? member(*turn, "error") : nullptr;
            if (error != nullptr && !error->is_null()) {
                const json* text = member(*error, "message");
                const std::string failure = text != nullptr && text->is_string()
                                                ? text->get<std::string>()
                                                : std::string("Codex turn failed");
                emit_stream(app, request_id, "error", std::nullopt, redact_codex_tokens(failure));
            } else {
                emit_stream(app, request_id, "complete", std::nullopt, std::nullopt);
            }
            // Success even when Codex reported a failed turn: the event alone carries that
            // failure, while an error result is for a broken connection, a timeout or a failed
            // write.
            return {};
        } else if (name == "error") {
            const json* text = member(params, "message");
            const std::string failure = text != nullptr && text->is_string()
                                            ? text->get<std::string>()
                                            : std::string("Codex stream error");
            emit_stream(app, request_id, "error", std::nullopt, redact_codex_tokens(failure));
            return {};
        }
    }
}

}  // namespace

ordered_json to_json(const CodexToolCallEvent& event) {
    return {{"requestId", event.request_id},
            {"callId", event.call_id},
            {"namespace", optional_text(event.namespace_name)},
            {"tool", event.tool},
            {"arguments", to_ordered(event.arguments)}};
}

// System "A", user "hi", system "B", assistant "yo" give the instructions "A\n\nB" and the input
// "user: hi\n\nassistant: yo". Where the system messages stood among the others is lost.
CodexPrompt split_codex_conversation(const std::vector<CodexChatMessage>& messages) {
    std::string instructions;
    bool any_system = false;
    std::string input;
    bool any_input = false;
    for (const auto& message : messages) {
        if (message.role == "system") {
            // A flag instead of a test for empty text, so an empty first message still gets its
            // separator: "" and "B" give "\n\nB".
            if (any_system) {
                instructions += "\n\n";
            }
            instructions += message.content;
            any_system = true;
        } else {
            if (any_input) {
                input += "\n\n";
            }
            input += fmt::format("{}: {}", message.role, message.content);
            any_input = true;
        }
    }
    CodexPrompt prompt;
    // The trimmed text serves the test only; the instructions are passed on with their white
    // space.
    if (!trim_white_space(instructions).empty()) {
        prompt.developer_instructions = std::move(instructions);
    }
    prompt.input_text = std::move(input);
    return prompt;
}

json thread_start_params(const CodexSendMessageRequest& request, const CodexPrompt& prompt) {
    // Stays null when the request names no tool list; a list that is present but empty becomes an
    // empty array.
    json tools = nullptr;
    if (request.dynamic_tools) {
        tools = json::array();
        for (const auto& tool : *request.dynamic_tools) {
            tools.push_back({
                {"deferLoading", tool.defer_loading ? json(*tool.defer_loading) : json(nullptr)},
                {"description", tool.description},
                {"inputSchema", tool.input_schema},
                {"name", tool.name},
                {"namespace", tool.namespace_name ? json(*tool.namespace_name) : json(nullptr)},
            });
        }
    }
    // `config` is null unless web search is asked for, so an unset flag and false come out the
    // same.
    return {
        {"approvalPolicy", "never"},
        {"config",
         request.web_search.value_or(false) ? json{{"web_search", "live"}} : json(nullptr)},
        {"cwd", request.cwd ? json(*request.cwd) : json(nullptr)},
        {"developerInstructions",
         prompt.developer_instructions ? json(*prompt.developer_instructions) : json(nullptr)},
        {"dynamicTools", tools},
        {"ephemeral", true},
        {"experimentalRawEvents", false},
        {"model", request.model ? json(*request.model) : json(nullptr)},
        {"modelProvider", "openai"},
        {"persistExtendedHistory", false},
        {"sandbox", "read-only"},
    };
}

// Every ending drops the app-server, which kills its process group and reaps
// it: a timed-out or failed app-server is stuck or broken, and nobody would
// read an abandoned one.
Result<void>
run_codex_turn(AgentState& state, AppContext& app, const CodexSendMessageRequest& request) {
    auto server = start_codex_app_server(state);
    if (!server) {
        return tl::make_unexpected(server.error());
    }
    if (auto ready = initialize_codex_app_server(*server); !ready) {
        return ready;
    }
    const CodexPrompt prompt = split_codex_conversation(request.messages);
    if (auto sent =
            send_codex_request(*server, 2, "thread/start", thread_start_params(request, prompt));
        !sent) {
        return sent;
    }
    // The answer has to be read before the turn can start, because "turn/start" needs the thread
    // id in it.
    auto thread = read_codex_response(*server, 2);
    if (!thread) {
        return tl::make_unexpected(thread.error());
    }
    const json* thread_object = member(*thread, "thread");
    // Points into `thread`, which must stay alive until the id is copied for "turn/start" below.
    const json* thread_id = thread_object != nullptr ? member(*thread_object, "id") : nullptr;
    if (thread_id == nullptr || !thread_id->is_string()) {
        return fail("Codex did not return a thread id");
    }
    if (auto sent = send_codex_request(
            *server,
            3,
            "turn/start",
            turn_start_params(request, thread_id->get<std::string>(), prompt.input_text));
        !sent) {
        return sent;
    }
    if (auto started = read_codex_response(*server, 3); !started) {
        return tl::make_unexpected(started.error());
    }
    // Held while the server is stopped, so a stream that ended in an error takes the same way out
    // as a completed one.
    auto streamed = stream_codex_turn(state, app, request, *server);
    server->process.stop();
    return streamed;
}

// The id is recorded whether or not such a turn is running; stream_codex_turn takes it out again
// after the next message it reads.
Result<void> codex_cancel_message(AgentState& state, const std::string& request_id) {
    auto cancelled = state.codex_cancellations.lock();
    if (!cancelled) {
        return fail(
            fmt::format("Failed to lock Codex cancellation state: {}", cancelled.error().message));
    }
    (*cancelled)->insert(request_id);
    return {};
}

Result<void> codex_submit_tool_result(AgentState& state,
                                      const CodexSubmitToolResultRequest& request) {
    const std::string key = fmt::format("{}:{}", request.request_id, request.call_id);
    std::shared_ptr<CodexToolResultChannel> channel;
    {
        // The map is locked just long enough to take the entry out; it is released before the
        // channel's mutex is taken, so the two locks are not held together here.
        auto calls = state.codex_tool_results.lock();
        if (!calls) {
            return fail(
                fmt::format("Failed to lock Codex tool result state: {}", calls.error().message));
        }
        const auto found = (*calls)->find(key);
        if (found == (*calls)->end()) {
            // Reached when the wait has already ended and cleared its entry, when a result was
            // submitted before, or when the ids match no call.
            return fail("Codex tool call is no longer pending");
        }
        // Taking the entry out means one submission per call: a second one with the same ids finds
        // nothing.
        channel = std::move(found->second);
        (*calls)->erase(found);
    }
    std::lock_guard lock(channel->mutex);
    // The wait can end between the removal above and this lock, and the result would then have no
    // reader.
    if (channel->closed) {
        return fail("Failed to deliver Codex tool result");
    }
    channel->result = request.result;
    channel->arrived.notify_all();
    return {};
}

}  // namespace vellaris::ai::codex
