/*
 * Runs one OpenCode turn as a child process and turns its JSON output lines into stream events.
 * run_opencode prepares a scratch folder, starts the tool bridge and writes its config when tools
 * are given, then starts the child and hands it to finish_cli_turn with the transcript. Output
 * lines come back through handle_line and the end through an exit handler; the two share one
 * error_seen flag. The config must be on disk before the child starts, and the launch must outlive
 * the process.
 */
#include "ai/opencode/conversation.hpp"

#include <fmt/format.h>

#include "ai/agent_programs.hpp"
#include "ai/cli_turn.hpp"
#include "ai/opencode/launch.hpp"

namespace vellaris::ai::opencode {
namespace {

constexpr std::string_view NOT_FOUND_TEXT = "OpenCode CLI was not found";
constexpr std::string_view REQUEST_FAILED_TEXT = "OpenCode request failed";
/// The permission of a turn without tools: deny everything.
constexpr std::string_view DENY_ALL = R"({"*":"deny"})";

void emit_opencode_event(AppContext& app,
                         const std::string& request_id,
                         std::string kind,
                         std::optional<std::string> text) {
    emit_stream_event(app, OPENCODE_AI_EVENT, request_id, std::move(kind), std::move(text));
}

/// One output line: a "text" line gives a chunk, an "error" line an error
/// event (and is remembered); anything else is skipped.
void handle_line(AppContext& app,
                 const std::string& request_id,
                 std::string_view line,
                 bool& error_seen) {
    // A line that is not JSON is dropped without ending the turn.
    auto parsed = parse_json(line);
    if (!parsed) {
        return;
    }
    // This reference and the pointers taken from it look into `parsed`, which must stay alive
    // until the event is sent.
    const json& message = parsed->root;
    const json* type = json_member(message, "type");
    if (type == nullptr || !type->is_string()) {
        return;
    }
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "text") {
        // The line {"type":"text","part":{"text":"Hi"}} gives the chunk "Hi"; a missing or
        // non-string part.text gives no event.
        const json* text = json_at(message, {"part", "text"});
        if (text != nullptr && text->is_string()) {
            emit_opencode_event(app, request_id, "chunk", text->get<std::string>());
        }
    } else if (name == "error") {
        // The exit handler reads this flag and then sends neither "complete" nor a further error,
        // even when the exit code is 0.
        error_seen = true;
        emit_opencode_event(app, request_id, "error", opencode_error_text(message));
    }
}

constexpr CliTurnTexts TURN_TEXTS = {
    .event_name = OPENCODE_AI_EVENT,
    .input_missing = "Failed to open OpenCode input",
    .input_failed = "Failed to write OpenCode input: ",
    .output_missing = "Failed to read OpenCode output",
    .output_failed = "Failed to read OpenCode output: ",
    .exit_unknown = "Failed to wait for OpenCode: the exit status is unknown",
    .timed_out = "Timed out waiting for OpenCode",
};

}  // namespace

std::vector<std::string> opencode_arguments(const OpenCodeRequest& request, bool with_tools) {
    std::vector<std::string> arguments = {"--pure", "run", "--format", "json"};
    if (with_tools) {
        arguments.insert(arguments.end(), {"--agent", "vellaris"});
    }
    // An empty model name counts as none. With tools and the model "a/b" the result is: --pure run
    // --format json --agent vellaris --model a/b.
    if (request.model && !request.model->empty()) {
        arguments.insert(arguments.end(), {"--model", *request.model});
    }
    return arguments;
}

std::string opencode_config_text(const std::vector<mcp::CliMcpToolSpec>& tools,
                                 const mcp::ProxyLaunch& launch) {
    // json objects keep their keys sorted, and a tool named twice is one key.
    json permission = {{"*", "deny"}};
    // A tool "read" becomes the key "vellaris_read". The prefix is the name of the MCP server
    // below and also stands in the "vellaris_*" pattern, so all of them must change together. "*"
    // sorts before letters, which puts the denial ahead of the allowed names.
    for (const auto& tool : tools) {
        permission[fmt::format("vellaris_{}", tool.name)] = "allow";
    }
    // One array holds the program and its arguments: "p" with "a" and "b" gives ["p","a","b"].
    // json::array is spelled out because braces around a single value can be read as that value
    // alone.
    json command = json::array({launch.program});
    for (const auto& argument : launch.arguments) {
        command.push_back(argument);
    }
    const json agent = {{"mode", "primary"},
                        {"permission", permission},
                        {"tools", {{"*", false}, {"vellaris_*", true}}}};
    const json server = {{"command", command},
                         {"enabled", true},
                         {"environment", launch.environment},
                         {"type", "local"}};
    return dump_json(json{{"agent", {{"vellaris", agent}}}, {"mcp", {{"vellaris", server}}}});
}

std::string opencode_error_text(const json& line) {
    // A message that is not a string does not end the search:
    // {"error":{"data":{"message":7},"message":"x"}} gives "x".
    for (const json* candidate :
         {json_at(line, {"error", "data", "message"}), json_at(line, {"error", "message"})}) {
        if (candidate != nullptr && candidate->is_string()) {
            return candidate->get<std::string>();
        }
    }
    return std::string(REQUEST_FAILED_TEXT);
}

// Every way out drops, in this order, the process (its group killed and
// reaped) and the scratch folder (removed).
Result<void> run_opencode(AgentState& state, AppContext& app, const OpenCodeRequest& request) {
    const auto located = locate_cli_executable(CliProvider::OpenCode);
    if (!located) {
        return fail(std::string(NOT_FOUND_TEXT));
    }
    // The child starts in the scratch folder: a path found through a relative
    // PATH entry must not be read against that folder.
    std::error_code absolute_error;
    std::filesystem::path program = std::filesystem::absolute(*located, absolute_error);
    // Making a relative path absolute needs the current folder; when that fails, the path goes on
    // as it was located.
    if (absolute_error) {
        program = *located;
    }

    auto prepared = prepare_opencode_launch(program);
    if (!prepared) {
        return tl::make_unexpected(prepared.error());
    }
    // Locals are destroyed in reverse order, so this must be declared before `process`: the child
    // has to be gone before its working folder is removed.
    const OpenCodeLaunch launch = std::move(*prepared);
    const AgentTimeLimits limits = state.limits();
    // A copy, because the launch is const and this turn still adds its arguments, streams and
    // perhaps a permission.
    platform::ChildOptions options = launch.options;

    // A missing list and an empty one mean the same: no bridge, no "--agent" and every permission
    // denied.
    const bool with_tools = request.dynamic_tools && !request.dynamic_tools->empty();
    if (with_tools) {
        // The bridge comes before the config because the config holds the proxy's program,
        // arguments and environment, which are known only from this answer.
        auto proxy = mcp::start_tool_bridge(
            state, app, request.request_id, *request.dynamic_tools, "opencode");
        if (!proxy) {
            return tl::make_unexpected(proxy.error());
        }
        // prepare_opencode_launch has already made this folder and set OPENCODE_CONFIG_DIR to it.
        // The file is written privately because the server's environment in it carries the token.
        const auto config = launch.root.path() / "config" / OPENCODE_CONFIG_FILE;
        if (auto written =
                write_private_file(config, opencode_config_text(*request.dynamic_tools, *proxy));
            !written) {
            return fail(
                fmt::format("Failed to configure OpenCode tools: {}", written.error().message));
        }
    } else {
        // No config file is written on this path, so the denial travels in the child's environment
        // instead.
        options.environment.set.emplace_back("OPENCODE_PERMISSION", DENY_ALL);
    }
    options.arguments = opencode_arguments(request, with_tools);
    options.input = platform::Stdio::Pipe;
    options.output = platform::Stdio::Pipe;
    // Error output is discarded: failures are reported only from "error" lines on standard output
    // and from the exit status.
    options.error = platform::Stdio::Null;
    auto started = platform::ChildProcess::start(options);
    if (!started) {
        return fail(fmt::format("Failed to start OpenCode: {}", started.error().os_error));
    }
    AgentProcess process(state, std::move(*started));

    // Every error line is its own "error" event; the exit decides the final
    // event only when there was none.
    bool error_seen = false;
    const CliTurnHandlers handlers{
        .on_line =
            [&](std::string_view line) {
                handle_line(app, request.request_id, line, error_seen);
                // An "error" line gets the same outcome as the others, so later lines are still
                // handled and can report further errors.
                return LineOutcome::Goes;
            },
        .on_exit =
            [&](const platform::ExitStatus& status) {
                if (error_seen) {
                    return;
                }
                if (status.code == 0) {
                    emit_opencode_event(app, request.request_id, "complete", std::nullopt);
                } else {
                    emit_opencode_event(
                        app,
                        request.request_id,
                        "error",
                        fmt::format("OpenCode exited with {}", platform::exit_status_text(status)));
                }
            },
    };
    // The handlers hold references to `error_seen`, `app` and `request`, which stay valid because
    // this call is made while the function's locals are alive.
    return finish_cli_turn(app,
                           request.request_id,
                           process,
                           build_transcript(request.messages),
                           state.opencode_cancellations,
                           limits,
                           TURN_TEXTS,
                           handlers);
}

void opencode_cancel_message(AgentState& state, const std::string& request_id) {
    // This is the same store that run_opencode hands to finish_cli_turn, so the request id must be
    // the one the turn was started with.
    record_cancellation(state.opencode_cancellations, request_id);
}

}  // namespace vellaris::ai::opencode
