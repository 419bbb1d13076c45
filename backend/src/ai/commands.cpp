#include "ai/commands.hpp"

#include "ai/codex/turn.hpp"
#include "ai/mcp/bridge.hpp"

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
}

}  // namespace vellaris::ai
