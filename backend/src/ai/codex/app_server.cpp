/*
 * Finds, starts and talks to a Codex app-server over its standard input and output, one JSON
 * message per line. start_codex_app_server must come first: it hands back the process together
 * with both pipe ends, which the write and read functions then use. A request goes out with an id,
 * and read_codex_response drops messages until one carries that id. Error output takes a separate
 * path: a detached thread copies it to our standard error after redaction, and the same token
 * redaction is applied to the error member of an answer.
 */
#include "ai/codex/app_server.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "lib/app_identity.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace vellaris::ai::codex {
namespace {

// Tried in this order within each folder, so a "codex.exe" wins over a plain "codex" beside it.
constexpr std::array<const char*, 4> PROGRAM_NAMES = {
    "codex.exe", "codex.cmd", "codex.bat", "codex"};
constexpr std::array<std::string_view, 3> TOKEN_NAMES = {
    "access_token", "refresh_token", "id_token"};

void add_candidates(std::vector<std::filesystem::path>& out, const std::filesystem::path& folder) {
    for (const char* name : PROGRAM_NAMES) {
        out.push_back(folder / name);
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

/// Where the value after a token name ends, or `from` when no ":" or "="
/// follows the name (then nothing is removed).
std::size_t token_value_end(std::string_view text, std::size_t from) {
    // In `"access_token":"abc",` `from` stands on the quote after the name; the steps pass that
    // quote, the colon and the quoted value, and the answer is the place of the comma. In
    // `id_token=abc; x` the value is unquoted and the answer is the place of the semicolon.
    std::size_t at = from;
    if (at < text.size() && text[at] == '"') {
        ++at;  // the closing quote of a JSON member name
    }
    while (at < text.size() && is_blank(text[at])) {
        ++at;
    }
    if (at >= text.size() || (text[at] != ':' && text[at] != '=')) {
        return from;
    }
    ++at;
    while (at < text.size() && is_blank(text[at])) {
        ++at;
    }
    if (at < text.size() && text[at] == '"') {
        for (++at; at < text.size(); ++at) {
            // Skips the escaped character too, so an escaped quote inside the value does not end
            // it. A backslash at the very end moves `at` past the text, and the return after the
            // loop then gives the text's size.
            if (text[at] == '\\') {
                ++at;
            } else if (text[at] == '"') {
                return at + 1;
            }
        }
        return text.size();
    }
    constexpr std::string_view STOPS = " \t\r\n\f\v,;&}\"'";
    while (at < text.size() && STOPS.find(text[at]) == std::string_view::npos) {
        ++at;
    }
    return at;
}

void log_codex_stderr(LineReader reader) {
    for (;;) {
        LineRead read = reader.read_line(std::nullopt);
        if (read.status != LineStatus::Line) {
            return;
        }
        const std::string line =
            fmt::format("[vellaris-codex] {}\n", sanitize_codex_stderr_line(read.line));
        // Prefix, text and line feed go out in one call, which keeps output of other threads from
        // landing inside this line.
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

// Parsed non-negative integers are held as unsigned, so the signed branch has only zero left to
// accept. A string such as "1" never matches.
bool is_request_id(const json& value, std::uint64_t id) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() == id;
    }
    return value.is_number_integer() && value.get<std::int64_t>() == 0 && id == 0;
}

}  // namespace

std::vector<std::filesystem::path> codex_candidate_paths(const EnvironmentLookup& environment) {
    std::vector<std::filesystem::path> out;
    if (const auto path = environment("PATH")) {
        std::string_view rest = *path;
        for (;;) {
            // "/a::/b" gives "/a", "." and "/b", and a PATH that is set but empty gives just ".";
            // the loop stops after the entry with no colon behind it.
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            add_candidates(out, entry.empty() ? std::filesystem::path(".") : entry);
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
        if (const auto folder = environment(name)) {
            add_candidates(out, std::filesystem::path(*folder) / "npm");
        }
    }
    if (const auto home = environment("HOME")) {
        for (const char* below : {".local/bin", ".npm-global/bin", ".bun/bin", ".cargo/bin"}) {
            add_candidates(out, std::filesystem::path(*home) / below);
        }
    }
    return out;
}

std::string find_codex_executable(const EnvironmentLookup& environment) {
    for (const auto& candidate : codex_candidate_paths(environment)) {
        std::error_code error;
        // With the error code argument, a candidate that cannot be examined counts as no match
        // instead of throwing and ending the search.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.string();
        }
    }
    return "codex";
}

Result<CodexAppServer> start_codex_app_server(AgentState& state) {
    const std::string program = find_codex_executable([](const char* name) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing of ours changes the environment
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    platform::ChildOptions options{program, {"app-server", "--listen", "stdio://"}};
    options.input = platform::Stdio::Pipe;
    options.output = platform::Stdio::Pipe;
    options.error = platform::Stdio::Pipe;
    auto started = platform::ChildProcess::start(options);
    if (!started) {
        if (started.error().error_number == ENOENT) {
            return fail(std::string(CODEX_NOT_FOUND_TEXT));
        }
        return fail(fmt::format("Failed to start Codex app-server: {}", started.error().os_error));
    }
    platform::OwnedFd input = started->take_input();
    if (!input) {
        return fail("Failed to open Codex stdin");
    }
    platform::OwnedFd output = started->take_output();
    if (!output) {
        return fail("Failed to open Codex stdout");
    }
    // The error pipe must be drained all the time the server runs: once it was full, the server
    // would block on writing to it. Without the pipe the server is used all the same, only
    // unlogged.
    if (platform::OwnedFd errors = started->take_error()) {
        std::thread(log_codex_stderr, LineReader(std::move(errors))).detach();
    }
    return CodexAppServer{AgentProcess(state, std::move(*started)),
                          std::move(input),
                          LineReader(std::move(output)),
                          state.limits().codex_message};
}

Result<void> write_codex_line(CodexAppServer& server, std::string line) {
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(server.input.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> send_codex_request(CodexAppServer& server,
                                std::uint64_t id,
                                std::string_view method,
                                const json& params) {
    // A std::map object: the members come out in ascending order.
    const json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    auto written = write_codex_line(server, dump_json(request));
    if (!written) {
        return fail(fmt::format("Failed to write Codex request: {}", written.error().message));
    }
    return {};
}

Result<std::optional<json>> read_codex_message(CodexAppServer& server, Clock::time_point deadline) {
    for (;;) {
        LineRead read = server.output.read_line(deadline);
        switch (read.status) {
        case LineStatus::TimedOut:
            // An empty optional inside a successful result means the time ran out; a failed result
            // means the stream or its content broke.
            return std::optional<json>();
        case LineStatus::End:
            return fail("Codex app-server closed before responding");
        case LineStatus::Failed:
            return fail(fmt::format("Failed to read Codex response: {}", read.error));
        case LineStatus::Line:
            break;
        }
        const std::string_view text = trim_white_space(read.line);
        if (text.empty()) {
            continue;
        }
        auto parsed = parse_json(text);
        if (!parsed) {
            return fail(fmt::format("Failed to parse Codex response: {}", parsed.error().message));
        }
        return std::optional<json>(std::move(parsed->root));
    }
}

Result<json> read_codex_response(CodexAppServer& server, std::uint64_t id) {
    for (;;) {
        // Each message starts the limit anew, so a server that keeps sending other messages can
        // hold this wait longer than message_limit in total; only that long without a message
        // times out.
        auto message = read_codex_message(server, Clock::now() + server.message_limit);
        if (!message) {
            return tl::make_unexpected(message.error());
        }
        if (!*message) {
            return fail(fmt::format("Timed out waiting for Codex response to request {}", id));
        }
        const json& answer = **message;
        if (!answer.is_object()) {
            continue;
        }
        const auto found = answer.find("id");
        // Messages without an id and answers to other requests are dropped here, not kept for a
        // later reader.
        if (found == answer.end() || !is_request_id(*found, id)) {
            continue;
        }
        // The presence of the member decides, before `result` is looked at, so even a null error
        // makes the call fail.
        if (const auto error = answer.find("error"); error != answer.end()) {
            return fail(redact_codex_tokens(dump_json(*error)));
        }
        if (const auto result = answer.find("result"); result != answer.end()) {
            return *result;
        }
        return fail(fmt::format("Codex response missing result: {}", dump_json(answer)));
    }
}

Result<void> initialize_codex_app_server(CodexAppServer& server) {
    const json params = {
        {"capabilities", {{"experimentalApi", true}, {"requestAttestation", false}}},
        {"clientInfo",
         {{"name", "vellaris"}, {"title", "Vellaris"}, {"version", std::string(APP_VERSION)}}}};
    auto sent = send_codex_request(server, 1, "initialize", params);
    if (!sent) {
        return sent;
    }
    // Must wait for the same id that was sent above; only success matters, and the content of the
    // answer is dropped.
    auto answer = read_codex_response(server, 1);
    if (!answer) {
        return tl::make_unexpected(answer.error());
    }
    return {};
}

std::string redact_codex_tokens(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool matched = false;
        for (const std::string_view name : TOKEN_NAMES) {
            if (text.substr(at, name.size()) == name) {
                // The marker is added even when no value follows: `access_token expired` becomes
                // `access_token<redacted> expired`. With a value, `{"id_token":"abc","n":1}`
                // becomes `{"id_token<redacted>,"n":1}`, since the name's closing quote goes too.
                out.append(name).append("<redacted>");
                at = token_value_end(text, at + name.size());
                matched = true;
                break;
            }
        }
        if (!matched) {
            out.push_back(text[at]);
            ++at;
        }
    }
    return out;
}

std::string sanitize_codex_stderr_line(std::string_view line) {
    const std::string lower = ascii_lowercase(line);
    if (lower.find("token") == std::string::npos &&
        lower.find("authorization") == std::string::npos) {
        return std::string(line);
    }
    std::string redacted = redact_codex_tokens(line);
    constexpr std::string_view AUTHORIZATION = "authorization";
    // Searched in the redacted text, because redaction moves positions. Lowercasing ASCII letters
    // keeps the length, so the position found in the copy also fits `redacted`: "Authorization:
    // Bearer x" is cut to "Authorization".
    const auto found = ascii_lowercase(redacted).find(AUTHORIZATION);
    if (found != std::string::npos) {
        redacted.resize(found + AUTHORIZATION.size());
    }
    return redacted;
}

}  // namespace vellaris::ai::codex
