#include "ai/commands.hpp"

#include "ai/claude/conversation.hpp"
#include "ai/codex/turn.hpp"
#include "ai/mcp/bridge.hpp"
#include "ai/opencode/conversation.hpp"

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
}

}  // namespace vellaris::ai
