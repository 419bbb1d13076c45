/*
 * Asks the Claude Code program which models it offers, by starting it as a child process, writing
 * one initialize request and reading its JSON output until a line answers that request. The
 * request carries a fresh id, and answer_of skips each line that does not bring it back in a
 * control response. A matching line is final: it becomes either an error text or the list of
 * options built from its models. One deadline covers the write and the reads, and the run lock is
 * held from before the child starts until the function returns.
 */
#include "ai/claude/models.hpp"

#include <fmt/format.h>

#include "ai/agent_programs.hpp"
#include "ai/claude/conversation.hpp"
#include "ai/cli_turn.hpp"
#include "ai/line_reader.hpp"
#include "lib/uuid_text.hpp"

namespace vellaris::ai::claude {
namespace {

// Divides a description into its label and the rest; the spaces belong to the separator, so a bare
// middle dot inside a word does not split it.
constexpr std::string_view LABEL_SEPARATOR = " \u00b7 ";

// The stream-json formats set up the line-by-line exchange: the request goes in as one JSON line,
// and answer_of can judge each output line alone.
const std::vector<std::string> MODEL_LIST_ARGUMENTS = {"--print",
                                                       "--input-format",
                                                       "stream-json",
                                                       "--output-format",
                                                       "stream-json",
                                                       "--verbose",
                                                       "--safe-mode",
                                                       "--strict-mcp-config",
                                                       "--permission-mode",
                                                       "dontAsk",
                                                       "--permission-prompts",
                                                       "none",
                                                       "--tools",
                                                       ""};

// The pointer borrows from `value` and is valid only while that object lives unchanged; a member
// of another type gives null, like an absent one.
const std::string* text_member(const json& value, const char* key) {
    const json* member = json_member(value, key);
    return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>()
                                                    : nullptr;
}

/// What one output line decides: nothing (skip it), or the outcome.
std::optional<Result<std::vector<CliModelOption>>> answer_of(std::string_view line,
                                                             const std::string& request_id) {
    auto parsed = parse_json(line);
    // Output that is not JSON is skipped rather than failing the call, so stray text before the
    // answer does not end the listing.
    if (!parsed) {
        return std::nullopt;
    }
    const json& message = parsed->root;
    const std::string* type = text_member(message, "type");
    const json* id = json_at(message, {"response", "request_id"});
    if (type == nullptr || *type != "control_response" || id == nullptr || !id->is_string() ||
        id->get_ref<const std::string&>() != request_id) {
        return std::nullopt;
    }
    const json* subtype = json_at(message, {"response", "subtype"});
    if (subtype == nullptr || *subtype != "success") {
        const json* response = json_member(message, "response");
        return fail(claude_error_text(response != nullptr ? *response : json()));
    }
    auto options = claude_model_options(message);
    // A success with no models array, or whose entries were all skipped, ends here as an error, so
    // a successful result is never empty.
    if (options.empty()) {
        return fail("Claude Code returned no supported models");
    }
    return options;
}

}  // namespace

std::optional<CliModelOption> claude_model_option_from(const json& entry) {
    const std::string* value = text_member(entry, "value");
    if (value == nullptr || *value == "default") {
        return std::nullopt;
    }
    if (const std::string* description = text_member(entry, "description")) {
        // Without a separator find gives npos and substr keeps the whole description. "Fast · For
        // small tasks" gives "Fast", while " · For small tasks" gives an empty part and falls
        // through to the display name.
        const std::string_view before =
            std::string_view(*description).substr(0, description->find(LABEL_SEPARATOR));
        if (!before.empty()) {
            return CliModelOption{*value, std::string(before)};
        }
    }
    if (const std::string* display_name = text_member(entry, "displayName")) {
        return CliModelOption{*value, *display_name};
    }
    return CliModelOption{*value, *value};
}

std::vector<CliModelOption> claude_model_options(const json& response) {
    std::vector<CliModelOption> options;
    const json* models = json_at(response, {"response", "response", "models"});
    if (models == nullptr || !models->is_array()) {
        return options;
    }
    for (const json& entry : *models) {
        if (auto option = claude_model_option_from(entry)) {
            options.push_back(std::move(*option));
        }
    }
    return options;
}

std::string model_list_request_line(const std::string& request_id) {
    return dump_json(json{{"request", {{"subtype", "initialize"}}},
                          {"request_id", request_id},
                          {"type", "control_request"}});
}

// Every way out closes the input, kills the group and reaps the child, then
// releases the run lock, in that order.
Result<std::vector<CliModelOption>> claude_code_model_list(AgentState& state) {
    const auto located = locate_cli_executable(CliProvider::Claude);
    if (!located) {
        return fail("Claude Code CLI was not found");
    }
    // Waits for its turn here, before the deadline is set, so time spent queueing for the lock
    // does not count against the limit.
    const TicketLock::Guard held = state.claude_code_run_lock.acquire();
    const auto limit = state.limits().model_list;

    platform::ChildOptions options{located->string(), MODEL_LIST_ARGUMENTS};
    options.input = platform::Stdio::Pipe;
    options.output = platform::Stdio::Pipe;
    options.error = platform::Stdio::Null;
    auto started = platform::ChildProcess::start(options);
    if (!started) {
        return fail(fmt::format("Failed to start Claude Code: {}", started.error().os_error));
    }
    AgentProcess process(state, std::move(*started));
    // Held open until the function returns: closing it after the request would give the child end
    // of input while its answer is still awaited.
    const platform::OwnedFd input = process.child().take_input();
    if (!input) {
        return fail("Failed to open Claude Code input");
    }
    const std::string request_id = new_uuid_v4();
    const auto deadline = Clock::now() + limit;
    if (auto written =
            write_before(input.get(), model_list_request_line(request_id) + "\n", deadline);
        !written) {
        return fail(fmt::format("Failed to initialize Claude Code: {}", written.error().message));
    }
    platform::OwnedFd output = process.child().take_output();
    if (!output) {
        return fail("Failed to read Claude Code output");
    }
    LineReader reader(std::move(output));
    for (;;) {
        LineRead read = reader.read_line(deadline);
        switch (read.status) {
        case LineStatus::TimedOut:
            return fail("Timed out listing Claude Code models");
        case LineStatus::Failed:
            return fail(fmt::format("Failed to read Claude Code output: {}", read.error));
        case LineStatus::End:
            return fail("Claude Code exited before returning its models");
        case LineStatus::Line:
            if (auto outcome = answer_of(read.line, request_id)) {
                return std::move(*outcome);
            }
            // Leaves only the switch; the loop reads on under the same deadline.
            break;
        }
    }
}

}  // namespace vellaris::ai::claude
