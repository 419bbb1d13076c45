#include "ai/commands.hpp"

#include "ai/accounts/accounts.hpp"
#include "ai/claude/conversation.hpp"
#include "ai/claude/models.hpp"
#include "ai/codex/queries.hpp"
#include "ai/codex/turn.hpp"
#include "ai/mcp/bridge.hpp"
#include "ai/opencode/conversation.hpp"
#include "ai/opencode/models.hpp"

namespace vellaris::ai {
namespace {

struct CodexSendMessageArgs {
    codex::CodexSendMessageRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("request", &CodexSendMessageArgs::request));
};

struct CodexCancelMessageArgs {
    std::string request_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("requestId", &CodexCancelMessageArgs::request_id));
};

struct CodexSubmitToolResultArgs {
    codex::CodexSubmitToolResultRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("request", &CodexSubmitToolResultArgs::request));
};

struct CliMcpSubmitToolResultArgs {
    mcp::CliMcpSubmitToolResultRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("request", &CliMcpSubmitToolResultArgs::request));
};

struct ClaudeCodeSendMessageArgs {
    claude::ClaudeCodeRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("request", &ClaudeCodeSendMessageArgs::request));
};

struct ClaudeCodeCancelMessageArgs {
    std::string request_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("requestId", &ClaudeCodeCancelMessageArgs::request_id));
};

struct OpenCodeSendMessageArgs {
    opencode::OpenCodeRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("request", &OpenCodeSendMessageArgs::request));
};

struct OpenCodeCancelMessageArgs {
    std::string request_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("requestId", &OpenCodeCancelMessageArgs::request_id));
};

struct CliProviderArgs {
    CliProvider provider;
    static constexpr auto FIELDS = std::make_tuple(field("provider", &CliProviderArgs::provider));
};

}  // namespace

void register_ai_commands(CommandTable& table, AgentState& agents) {
    table.add_async<CodexSendMessageArgs>(
        "codex_send_message",
        [&agents](CommandCall& call, const CodexSendMessageArgs& args) {
            return codex::run_codex_turn(agents, call.app, args.request);
        },
        {.own_thread = true});
    table.add_async<CodexCancelMessageArgs>(
        "codex_cancel_message",
        [&agents](CommandCall& /*call*/, const CodexCancelMessageArgs& args) {
            return codex::codex_cancel_message(agents, args.request_id);
        });
    table.add_async<CodexSubmitToolResultArgs>(
        "codex_submit_tool_result",
        [&agents](CommandCall& /*call*/, const CodexSubmitToolResultArgs& args) {
            return codex::codex_submit_tool_result(agents, args.request);
        });
    // Synchronous: in the desktop host it runs on the main thread, so it only
    // takes the call out and hands the result over.
    table.add_sync<CliMcpSubmitToolResultArgs>(
        "cli_mcp_submit_tool_result",
        [&agents](CommandCall& /*call*/, const CliMcpSubmitToolResultArgs& args) {
            return mcp::cli_mcp_submit_tool_result(agents, args.request);
        });
    // A turn waits for the run lock and then for minutes of output: a thread of its own.
    table.add_async<ClaudeCodeSendMessageArgs>(
        "claude_code_send_message",
        [&agents](CommandCall& call, const ClaudeCodeSendMessageArgs& args) {
            return claude::run_claude_code(agents, call.app, args.request);
        },
        {.own_thread = true});
    // Synchronous, and only records the id: the turn sees it at its next check.
    table.add_sync<ClaudeCodeCancelMessageArgs>(
        "claude_code_cancel_message",
        [&agents](CommandCall& /*call*/, const ClaudeCodeCancelMessageArgs& args) -> Result<void> {
            claude::claude_code_cancel_message(agents, args.request_id);
            return {};
        });
    // A turn reads for minutes: a thread of its own.
    table.add_async<OpenCodeSendMessageArgs>(
        "opencode_send_message",
        [&agents](CommandCall& call, const OpenCodeSendMessageArgs& args) {
            return opencode::run_opencode(agents, call.app, args.request);
        },
        {.own_thread = true});
    // Synchronous, and only records the id: the turn sees it at its next check.
    table.add_sync<OpenCodeCancelMessageArgs>(
        "opencode_cancel_message",
        [&agents](CommandCall& /*call*/, const OpenCodeCancelMessageArgs& args) -> Result<void> {
            opencode::opencode_cancel_message(agents, args.request_id);
            return {};
        });
    // The queries below each run an agent program to its end: threads of their own.
    table.add_async<NoArgs>(
        "codex_model_list",
        [&agents](CommandCall& /*call*/, const NoArgs&) { return codex::codex_model_list(agents); },
        {.own_thread = true});
    table.add_async<NoArgs>("codex_rate_limits",
                            [&agents](CommandCall& /*call*/, const NoArgs&) {
                                return codex::codex_rate_limits(agents);
                            },
                            {.own_thread = true});
    table.add_async<NoArgs>("codex_account_status",
                            [&agents](CommandCall& /*call*/, const NoArgs&) {
                                return codex::codex_account_status(agents);
                            },
                            {.own_thread = true});
    // Waits for the Claude Code run lock, which a turn may hold for minutes.
    table.add_async<NoArgs>("claude_code_model_list",
                            [&agents](CommandCall& /*call*/, const NoArgs&) {
                                return claude::claude_code_model_list(agents);
                            },
                            {.own_thread = true});
    table.add_async<NoArgs>("opencode_model_list",
                            [&agents](CommandCall& /*call*/, const NoArgs&) {
                                return opencode::opencode_model_list(agents);
                            },
                            {.own_thread = true});
    table.add_async<CliProviderArgs>("cli_account_status",
                                     [&agents](CommandCall& /*call*/, const CliProviderArgs& args) {
                                         return accounts::cli_account_status(agents, args.provider);
                                     },
                                     {.own_thread = true});
    // Synchronous: in the desktop host it runs on the main thread, so it only
    // starts the terminal.
    table.add_sync<CliProviderArgs>("cli_account_login",
                                    [](CommandCall& /*call*/, const CliProviderArgs& args) {
                                        return accounts::cli_account_login(args.provider);
                                    });
}

}  // namespace vellaris::ai
