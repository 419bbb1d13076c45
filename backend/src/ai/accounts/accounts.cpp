/*
 * Tells whether the Claude and OpenCode command line agents are installed and signed in, and opens
 * a terminal window in which any of the three agents can be signed in to. Claude is asked by
 * running its own status command under a time limit, while OpenCode's answer is read from its
 * credentials file without starting it. Codex status is refused here, though Codex sign-in is
 * handled. Nothing is remembered between calls: each one locates the program afresh, and
 * AgentState only supplies the time limit.
 */
#include "ai/accounts/accounts.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "ai/cli_turn.hpp"
#include "ai/opencode/launch.hpp"
#include "lib/file_io.hpp"
#include "lib/text.hpp"
#include "platform/child_process.hpp"

namespace vellaris::ai::accounts {
namespace {

/// The shell text the terminal runs: the agent ("$0") with its words ("$@"),
/// then the user's shell, so the window stays open. The path and the words
/// are arguments, never part of the text.
constexpr const char* SIGN_IN_SCRIPT = R"("$0" "$@"; exec "${SHELL:-/bin/sh}")";

// Tried in this order. On Debian systems the first name stands for the terminal chosen as the
// default, so it goes before the specific ones.
constexpr std::array<const char*, 4> TERMINALS = {
    "x-terminal-emulator", "gnome-terminal", "konsole", "xterm"};

std::string_view display_name(CliProvider provider) {
    switch (provider) {
    case CliProvider::Codex:
        return "Codex";
    case CliProvider::Claude:
        return "Claude Code";
    case CliProvider::OpenCode:
        return "OpenCode";
    }
    // Reached only by a value outside the enum, since the switch covers each provider.
    return "";
}

std::vector<std::string> sign_in_words(CliProvider provider) {
    if (provider == CliProvider::Codex) {
        return {"login"};
    }
    return {"auth", "login"};
}

/// The first of `name` found as an executable file on PATH.
std::optional<std::string> on_path(const char* name) {
    const auto path = process_environment("PATH");
    if (!path) {
        return std::nullopt;
    }
    std::string_view rest = *path;
    for (;;) {
        const auto colon = rest.find(':');
        // For the last entry colon is npos and substr takes all that is left. An empty entry means
        // the current directory, so "/usr/bin::/bin" tries "/usr/bin", "." and "/bin".
        const std::string_view entry = rest.substr(0, colon);
        const std::filesystem::path candidate =
            std::filesystem::path(entry.empty() ? std::string_view(".") : entry) / name;
        // With an error code, an entry that cannot be examined is passed over instead of throwing.
        // The file test is needed besides access, because a directory can have the execute bit
        // too.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

/// $TERMINAL when set, else the first known terminal emulator on PATH.
std::optional<std::string> terminal_program() {
    // The variable's value is used whole: it is neither looked up on PATH nor split into words
    // here.
    if (auto chosen = process_environment("TERMINAL"); chosen && !chosen->empty()) {
        return chosen;
    }
    for (const char* name : TERMINALS) {
        if (auto found = on_path(name)) {
            return found;
        }
    }
    return std::nullopt;
}

Result<CliAccountStatus> claude_status(AgentState& state, const std::filesystem::path& program) {
    const platform::ChildOptions options{program.string(), {"auth", "status"}};
    // Two layers of result: an error means the program could not be run, an empty value that the
    // time limit passed. Both are failures, not a signed-out status.
    auto ran = platform::run_to_completion(options, state.limits().sign_in_check);
    if (!ran) {
        return fail(
            fmt::format("Failed to check Claude Code authentication: {}", ran.error().os_error));
    }
    if (!*ran) {
        return fail("Timed out while checking Claude Code authentication");
    }
    CliAccountStatus status = claude_auth_status((*ran)->out, (*ran)->code);
    status.installed = true;
    return status;
}

Result<CliAccountStatus> opencode_status(bool installed) {
    CliAccountStatus status;
    status.installed = installed;
    // Having no credentials file is not an error. The providers then stay empty and the status
    // reads as not configured.
    if (const auto file = opencode::find_opencode_auth_file()) {
        auto text = read_file(*file, IfMissing::Fail, TEXT_READ_LIMIT);
        if (text && !is_valid_utf8(*text)) {
            text = fail("stream did not contain valid UTF-8");
        }
        if (!text) {
            return fail(fmt::format("Failed to read OpenCode authentication status: {}",
                                    text.error().message));
        }
        auto document = parse_json(*text);
        if (!document) {
            return fail("OpenCode authentication status is not valid JSON");
        }
        status.providers = opencode_auth_providers(document->root);
    }
    // Credentials left behind by a removed program do not count as configured, though their
    // providers are still listed.
    status.configured = installed && !status.providers.empty();
    return status;
}

}  // namespace

// The authMethod key is written even when there is no method, as null, so a reader finds the same
// four keys each time.
ordered_json to_json(const CliAccountStatus& status) {
    return {{"installed", status.installed},
            {"configured", status.configured},
            {"authMethod",
             status.auth_method ? ordered_json(*status.auth_method) : ordered_json(nullptr)},
            {"providers", status.providers}};
}

// Keeps the names whose entry has one of three known types:
// {"b":{"type":"oauth"},"a":{"type":"api"},"c":{"type":"x"}} gives "a", "b". A document that is
// not an object gives an empty list.
std::vector<std::string> opencode_auth_providers(const json& document) {
    std::vector<std::string> providers;
    if (!document.is_object()) {
        return providers;
    }
    // A json object keeps its keys sorted by bytes.
    for (const auto& [name, entry] : document.items()) {
        const json* type = json_member(entry, "type");
        if (type != nullptr && (*type == "api" || *type == "oauth" || *type == "wellknown")) {
            providers.push_back(name);
        }
    }
    return providers;
}

CliAccountStatus claude_auth_status(std::string_view output, std::optional<int> exit_code) {
    CliAccountStatus status;
    auto parsed = parse_json(output);
    const json document = parsed ? parsed->root : json();
    const json* logged_in = json_member(document, "loggedIn");
    // A boolean loggedIn outranks the exit code, so {"loggedIn":false} with exit code 0 is not
    // configured. Without one, as when the output is not JSON, only exit code 0 counts, and a
    // missing exit code compares unequal to 0.
    status.configured =
        logged_in != nullptr && logged_in->is_boolean() ? logged_in->get<bool>() : exit_code == 0;
    const json* method = json_member(document, "authMethod");
    // The second spelling is tried only when the first is absent. An authMethod that is present
    // but not a string leaves the method unset.
    if (method == nullptr) {
        method = json_member(document, "auth_method");
    }
    if (method != nullptr && method->is_string()) {
        status.auth_method = method->get<std::string>();
    }
    return status;
}

Result<CliAccountStatus> cli_account_status(AgentState& state, CliProvider provider) {
    const auto located = locate_cli_executable(provider);
    switch (provider) {
    case CliProvider::Codex:
        return fail("Codex status is available through the Codex account integration");
    case CliProvider::Claude:
        // A missing Claude program is a normal answer, a default status, while OpenCode's file is
        // read even when its program is missing.
        if (!located) {
            return CliAccountStatus{};
        }
        return claude_status(state, *located);
    case CliProvider::OpenCode:
        return opencode_status(located.has_value());
    }
    return fail("unknown agent");
}

// Success means that the terminal was started, not that the user signed in. The outcome shows only
// in a later status check.
Result<void> cli_account_login(CliProvider provider) {
    const auto located = locate_cli_executable(provider);
    if (!located) {
        return fail(fmt::format(
            "{} CLI was not found. Install it and make sure `{}` is available, then try again.",
            display_name(provider),
            program_name(provider)));
    }
    const auto terminal = terminal_program();
    if (!terminal) {
        return fail("Failed to open Command Prompt: no terminal emulator was found");
    }
    // gnome-terminal takes the command after "--", the others after "-e".
    const bool gnome = std::filesystem::path(*terminal).filename() == "gnome-terminal";
    // A relative path would break if the terminal started its shell in another folder. If it
    // cannot be made absolute, the located path is used as it is.
    std::error_code absolute_error;
    std::filesystem::path program = std::filesystem::absolute(*located, absolute_error);
    if (absolute_error) {
        program = *located;
    }
    // The first word after the script becomes the shell's $0 and the rest its $@, so the program
    // must come before the sign-in words. For Claude in xterm this runs: xterm -e /bin/sh -c, the
    // script, the program's path, auth, login.
    platform::ChildOptions options{
        *terminal, {gnome ? "--" : "-e", "/bin/sh", "-c", SIGN_IN_SCRIPT, program.string()}};
    for (auto& word : sign_in_words(provider)) {
        options.arguments.push_back(std::move(word));
    }
    // A session of its own: the window belongs to the user, not to our group.
    options.new_session = true;
    auto started = platform::start_child_detached(options);
    if (!started) {
        return fail(fmt::format("Failed to open Command Prompt: {}", started.error().os_error));
    }
    return {};
}

}  // namespace vellaris::ai::accounts
