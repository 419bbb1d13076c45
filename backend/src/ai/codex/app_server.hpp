#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent_state.hpp"
#include "ai/line_reader.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::ai::codex {

inline constexpr std::string_view CODEX_NOT_FOUND_TEXT =
    "Codex CLI was not found. Install the OpenAI Codex CLI, or make sure the `codex` command is "
    "available to Vellaris, then refresh Codex status.";

/// Reads one environment variable; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The candidate program files, in the order they are tried: each PATH entry
/// (split at ":", an empty entry being the current folder), then the "npm"
/// folders of APPDATA, LOCALAPPDATA, ProgramFiles and ProgramFiles(x86), then
/// HOME's ".local/bin", ".npm-global/bin", ".bun/bin" and ".cargo/bin"; each
/// folder with "codex.exe", "codex.cmd", "codex.bat" and "codex".
std::vector<std::filesystem::path> codex_candidate_paths(const EnvironmentLookup& environment);

/// The first candidate that is a regular file (links followed), else the
/// bare name "codex" for the system's own search.
std::string find_codex_executable(const EnvironmentLookup& environment);

/// One running app-server: its process and our ends of its pipes. Dropping
/// it kills the process group and reaps it.
struct CodexAppServer {
    AgentProcess process;
    platform::OwnedFd input;
    LineReader output;
    std::chrono::milliseconds message_limit;
};

/// Finds and starts "codex app-server --listen stdio://", and copies its error
/// output to our standard error on a thread of its own.
Result<CodexAppServer> start_codex_app_server(AgentState& state);

/// Writes one request line {id, jsonrpc, method, params}.
Result<void> send_codex_request(CodexAppServer& server,
                                std::uint64_t id,
                                std::string_view method,
                                const json& params);

/// Writes one whole line (a line feed is added) to the app-server; false with
/// the system's text on failure.
Result<void> write_codex_line(CodexAppServer& server, std::string line);

/// The next non-blank message; none when `deadline` passed first.
Result<std::optional<json>> read_codex_message(CodexAppServer& server, Clock::time_point deadline);

/// Waits for the answer to request `id` (a fresh limit per message) and
/// answers its `result`.
Result<json> read_codex_response(CodexAppServer& server, std::uint64_t id);

/// Sends `initialize` (id 1) and waits for its answer.
Result<void> initialize_codex_app_server(CodexAppServer& server);

/// Replaces the value after access_token, refresh_token and id_token with
/// "<redacted>" written right after the name.
std::string redact_codex_tokens(std::string_view text);

/// One error-output line as it is logged: redacted, and cut after
/// "authorization", when it mentions a token or authorization.
std::string sanitize_codex_stderr_line(std::string_view line);

}  // namespace vellaris::ai::codex
