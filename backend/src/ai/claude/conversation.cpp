/*
 * Runs one Claude Code turn as a child process and translates its line-by-line JSON output into
 * stream events. run_claude_code gathers what the turn needs in a fixed order: the executable, the
 * run lock, a scratch folder, an optional tool bridge with its config file, and then the child.
 * finish_cli_turn takes over from there with the input line and two handlers. handle_line maps an
 * output line to chunk, error or complete events and tells whether the turn is over, with
 * claude_error_text choosing the wording of errors. A flag shared across the lines of one turn
 * keeps the final result from repeating text that was already streamed.
 */
#include "ai/claude/conversation.hpp"

#include <array>

#include <fmt/format.h>

#include "ai/agent_programs.hpp"
#include "ai/cli_turn.hpp"
#include "lib/uuid_text.hpp"

namespace vellaris::ai::claude {
namespace {

constexpr std::string_view NOT_FOUND_TEXT = "Claude Code CLI was not found";
constexpr std::string_view REQUEST_FAILED_TEXT = "Claude Code request failed";

// An option and its value are separate elements, so a value must stay directly behind its option.
// The two stream-json formats are what input_line and handle_line depend on. The array size must
// equal the number of entries: a spare slot would be a null pointer, from which
// claude_code_arguments cannot build a string.
constexpr std::array<const char*, 17> FIXED_ARGUMENTS = {"--print",
                                                         "--input-format",
                                                         "stream-json",
                                                         "--output-format",
                                                         "stream-json",
                                                         "--verbose",
                                                         "--include-partial-messages",
                                                         "--restricted",
                                                         "--setting-sources",
                                                         "",
                                                         "--disable-slash-commands",
                                                         "--strict-mcp-config",
                                                         "--no-session-persistence",
                                                         "--permission-mode",
                                                         "dontAsk",
                                                         "--permission-prompts",
                                                         "none"};

// A missing member, or a value of another type such as "true" or 1, counts as false, so get<bool>
// is never called on a non-boolean.
bool is_true(const json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

void emit_claude_code_event(AppContext& app,
                            const std::string& request_id,
                            std::string kind,
                            std::optional<std::string> text) {
    emit_stream_event(app, CLAUDE_CODE_AI_EVENT, request_id, std::move(kind), std::move(text));
}

/// One output line, as the table of line types says.
LineOutcome
handle_line(AppContext& app, const std::string& request_id, std::string_view line, bool& streamed) {
    auto parsed = parse_json(line);
    // Output that is not JSON is skipped without ending the turn, as are lines with no string
    // "type" and types not handled below.
    if (!parsed) {
        return LineOutcome::Goes;
    }
    const json& message = parsed->root;
    const json* type = json_member(message, "type");
    if (type == nullptr || !type->is_string()) {
        return LineOutcome::Goes;
    }
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "stream_event") {
        // For example, {"type":"stream_event","event":{"delta":{"text":"Hi"}}} emits the chunk
        // "Hi". Stream events without a string at that path produce nothing and leave `streamed`
        // unchanged.
        const json* text = json_at(message, {"event", "delta", "text"});
        if (text != nullptr && text->is_string()) {
            streamed = true;
            emit_claude_code_event(app, request_id, "chunk", text->get<std::string>());
        }
        return LineOutcome::Goes;
    }
    if (name == "assistant") {
        // Ordinary assistant messages are dropped, since their text reaches the interface through
        // the stream events or the result line. Only one flagged as an API error ends the turn.
        if (!is_true(json_member(message, "is_api_error_message"))) {
            return LineOutcome::Goes;
        }
        emit_claude_code_event(app, request_id, "error", claude_error_text(message));
        return LineOutcome::EndsTurn;
    }
    if (name == "result") {
        if (is_true(json_member(message, "is_error"))) {
            emit_claude_code_event(app, request_id, "error", claude_error_text(message));
            return LineOutcome::EndsTurn;
        }
        const json* result = json_member(message, "result");
        // Sends the whole answer as one chunk when nothing was streamed. After streaming, the same
        // text would appear twice.
        if (!streamed && result != nullptr && result->is_string()) {
            emit_claude_code_event(app, request_id, "chunk", result->get<std::string>());
        }
        emit_claude_code_event(app, request_id, "complete", std::nullopt);
        return LineOutcome::EndsTurn;
    }
    return LineOutcome::Goes;
}

constexpr CliTurnTexts TURN_TEXTS = {
    .event_name = CLAUDE_CODE_AI_EVENT,
    .input_missing = "Failed to open Claude Code input",
    .input_failed = "Failed to write Claude Code input: ",
    .output_missing = "Failed to read Claude Code output",
    .output_failed = "Failed to read Claude Code output: ",
    .exit_unknown = "Failed to wait for Claude Code: the exit status is unknown",
    .timed_out = "Timed out waiting for Claude Code",
};

}  // namespace

// Tries the possible places for an error text in turn and returns the first usable one: the
// "errors" list, "result", the message's text block, then the "error" member. The fixed text at
// the end means the answer is never empty. Both assistant and result lines are passed in whole, so
// no single place can be relied on.
std::string claude_error_text(const json& value) {
    if (const json* errors = json_member(value, "errors");
        errors != nullptr && errors->is_array() && !errors->empty()) {
        std::string joined;
        bool any = false;
        // ["a", 5, "b"] becomes "a; b". The separator depends on `any` rather than on `joined`
        // being non-empty, so it also follows an empty first string. If the joined text is empty,
        // the search moves on to "result".
        for (const json& error : *errors) {
            if (!error.is_string()) {
                continue;
            }
            if (any) {
                joined += "; ";
            }
            joined += error.get_ref<const std::string&>();
            any = true;
        }
        if (any && !joined.empty()) {
            return joined;
        }
    }
    if (const json* result = json_member(value, "result");
        result != nullptr && result->is_string() &&
        !result->get_ref<const std::string&>().empty()) {
        return result->get<std::string>();
    }
    if (const json* content = json_at(value, {"message", "content"});
        content != nullptr && content->is_array()) {
        for (const json& block : *content) {
            const json* type = json_member(block, "type");
            const json* text = json_member(block, "text");
            if (type == nullptr || *type != "text" || text == nullptr || !text->is_string()) {
                continue;
            }
            if (!text->get_ref<const std::string&>().empty()) {
                return text->get<std::string>();
            }
            // Only the first text block counts. When it is empty, later blocks are not tried and
            // the "error" member is looked at next.
            break;
        }
    }
    // Goes from the deepest form to the flattest: {"error":{"message":"quota"}} is found by the
    // second lookup and {"error":"quota"} by the third. A later lookup runs only if the earlier
    // one found nothing, not if it found a value of the wrong type.
    const json* candidate = json_at(value, {"error", "data", "message"});
    if (candidate == nullptr) {
        candidate = json_at(value, {"error", "message"});
    }
    if (candidate == nullptr) {
        candidate = json_member(value, "error");
    }
    if (candidate != nullptr && candidate->is_string() &&
        !candidate->get_ref<const std::string&>().empty()) {
        return candidate->get<std::string>();
    }
    return std::string(REQUEST_FAILED_TEXT);
}

std::vector<std::string> claude_code_arguments(const ClaudeCodeRequest& request,
                                               const std::optional<std::filesystem::path>& config) {
    std::vector<std::string> arguments(FIXED_ARGUMENTS.begin(), FIXED_ARGUMENTS.end());
    std::string tool_list;
    if (request.dynamic_tools) {
        // Tools "a" and "b" give "mcp__vellaris__a,mcp__vellaris__b". Claude Code names MCP tools
        // by server and tool, so the middle part must equal the server key written by
        // mcp_config_text.
        for (std::size_t index = 0; index < request.dynamic_tools->size(); ++index) {
            const auto& tool = (*request.dynamic_tools)[index];
            if (index > 0) {
                tool_list += ",";
            }
            tool_list += fmt::format("mcp__vellaris__{}", tool.name);
        }
    }
    // The same list serves twice: one option limits which tools exist for the turn, the other lets
    // them run without asking. A config therefore has to come with the tools it serves, which
    // run_claude_code ensures by creating it only for a non-empty tool list.
    if (config) {
        arguments.insert(
            arguments.end(),
            {"--mcp-config", config->string(), "--tools", tool_list, "--allowedTools", tool_list});
    } else {
        arguments.insert(arguments.end(), {"--tools", ""});
    }
    if (request.model && !request.model->empty()) {
        arguments.insert(arguments.end(), {"--model", *request.model});
    }
    return arguments;
}

// Describes a single server that Claude Code launches itself and talks to over its standard input
// and output.
std::string mcp_config_text(const mcp::ProxyLaunch& launch) {
    // std::map objects: every key comes out in ascending order.
    const json server = {{"args", launch.arguments},
                         {"command", launch.program},
                         {"env", launch.environment},
                         {"type", "stdio"}};
    return dump_json(json{{"mcpServers", {{"vellaris", server}}}});
}

// The whole conversation travels as one user message with one text block. The line break that
// completes the input is added by the caller.
std::string input_line(const std::string& transcript, const std::string& uuid) {
    const json line = {
        {"message",
         {{"content", json::array({{{"text", transcript}, {"type", "text"}}})}, {"role", "user"}}},
        {"parent_tool_use_id", nullptr},
        {"type", "user"},
        {"uuid", uuid}};
    return dump_json(line);
}

// Every way out drops, in this order, the process (its group killed and
// reaped), the scratch folder (removed) and the run lock (released).
Result<void> run_claude_code(AgentState& state, AppContext& app, const ClaudeCodeRequest& request) {
    // Looked up before the lock is taken, so a missing program is reported at once instead of
    // after waiting for another turn.
    const auto located = locate_cli_executable(CliProvider::Claude);
    if (!located) {
        return fail(std::string(NOT_FOUND_TEXT));
    }
    // The child starts in the scratch folder: a path found through a relative
    // PATH entry must not be read against that folder.
    std::error_code absolute_error;
    std::filesystem::path program = std::filesystem::absolute(*located, absolute_error);
    if (absolute_error) {
        program = *located;
    }

    // May block until earlier turns have finished. The guard is declared before the scratch folder
    // and the process because locals are destroyed in reverse order, which gives the order of
    // release described above.
    const TicketLock::Guard held = state.claude_code_run_lock.acquire();
    auto made = create_isolation_dir(CLAUDE_CODE_LABEL);
    if (!made) {
        return tl::make_unexpected(made.error());
    }
    const IsolationDir scratch(std::move(*made));
    // A copy taken after the wait for the lock: limits changed during that wait still apply, while
    // later changes do not affect this turn.
    const AgentTimeLimits limits = state.limits();

    std::optional<std::filesystem::path> config;
    // An empty tool list is treated like an absent one: no bridge is started and `config` stays
    // unset.
    if (request.dynamic_tools && !request.dynamic_tools->empty()) {
        auto launch = mcp::start_tool_bridge(
            state, app, request.request_id, *request.dynamic_tools, "claude-code");
        if (!launch) {
            return tl::make_unexpected(launch.error());
        }
        // The file has to be complete before the child starts, because its path is among the
        // child's arguments. It lies in the scratch folder, so it is removed along with it.
        config = scratch.path() / MCP_CONFIG_FILE;
        if (auto written = write_private_file(*config, mcp_config_text(*launch)); !written) {
            return fail(fmt::format("Failed to write Claude Code MCP configuration: {}",
                                    written.error().message));
        }
    }

    platform::ChildOptions options{program.string(), claude_code_arguments(request, config)};
    options.working_folder = scratch.path();
    options.input = platform::Stdio::Pipe;
    options.output = platform::Stdio::Pipe;
    // Error output is discarded because nothing here reads it, and an unread pipe could fill up
    // and block the child.
    options.error = platform::Stdio::Null;
    auto started = platform::ChildProcess::start(options);
    if (!started) {
        return fail(fmt::format("Failed to start Claude Code: {}", started.error().os_error));
    }
    // From here on every return ends the child. If the application is already stopping, the
    // constructor kills it immediately and the code below runs with a process that has ended.
    AgentProcess process(state, std::move(*started));

    const std::string line = input_line(build_transcript(request.messages), new_uuid_v4()) + "\n";
    bool streamed = false;
    // The handlers capture locals by reference, `streamed` among them, so they must not be used
    // after this function returns.
    const CliTurnHandlers handlers{
        .on_line =
            [&](std::string_view output_line) {
                return handle_line(app, request.request_id, output_line, streamed);
            },
        .on_exit =
            [&](const platform::ExitStatus& status) {
                emit_claude_code_event(
                    app,
                    request.request_id,
                    "error",
                    fmt::format("Claude Code exited before returning a result ({})",
                                platform::exit_status_text(status)));
            },
    };
    return finish_cli_turn(app,
                           request.request_id,
                           process,
                           line,
                           state.claude_code_cancellations,
                           limits,
                           TURN_TEXTS,
                           handlers);
}

// Only records the id and touches no process. The running turn finds it through the same set,
// which run_claude_code hands to finish_cli_turn.
void claude_code_cancel_message(AgentState& state, const std::string& request_id) {
    record_cancellation(state.claude_code_cancellations, request_id);
}

}  // namespace vellaris::ai::claude
