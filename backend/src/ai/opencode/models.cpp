/*
 * Asks the OpenCode program for its models and turns the printed lines into a list of options.
 * opencode_model_list runs the child to completion in a prepared launch, and only output from an
 * exit with code 0 reaches opencode_model_options, which works on text alone.
 */
#include "ai/opencode/models.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ai/agent_programs.hpp"
#include "ai/opencode/launch.hpp"
#include "lib/text.hpp"
#include "platform/child_process.hpp"

namespace vellaris::ai::opencode {

std::vector<CliModelOption> opencode_model_options(std::string output) {
    // `rest` and `line` are views into this string, so it must outlive the loop.
    const std::string text = decode_utf8_lossy(std::move(output));
    std::vector<CliModelOption> options;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // "a/b\nc/d" first drops four characters, the line and its LF; the last line has no LF, so
        // everything left goes and the loop ends.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = trim_white_space(line);
        if (line.empty() || line.find('/') == std::string_view::npos) {
            continue;
        }
        bool blank_inside = false;
        // One blank anywhere rejects the line: "see a/b" is dropped and "a/b" is kept.
        for (std::size_t at = 0; at < line.size() && !blank_inside; ++at) {
            blank_inside = white_space_length_at(line, at) > 0;
        }
        if (!blank_inside) {
            options.push_back({std::string(line), std::string(line)});
        }
    }
    // Sorting must come first, because std::unique removes only neighbours: b/x, a/y, b/x becomes
    // a/y, b/x, b/x and then a/y, b/x.
    std::sort(options.begin(), options.end(), [](const auto& a, const auto& b) {
        return a.value < b.value;
    });
    options.erase(std::unique(options.begin(),
                              options.end(),
                              [](const auto& a, const auto& b) { return a.value == b.value; }),
                  options.end());
    return options;
}

Result<std::vector<CliModelOption>> opencode_model_list(AgentState& state) {
    const auto located = locate_cli_executable(CliProvider::OpenCode);
    if (!located) {
        return fail("OpenCode CLI was not found");
    }
    // The child starts in the scratch folder: a relative path must not be read there.
    std::error_code absolute_error;
    std::filesystem::path program = std::filesystem::absolute(*located, absolute_error);
    if (absolute_error) {
        program = *located;
    }
    auto prepared = prepare_opencode_launch(program);
    if (!prepared) {
        return tl::make_unexpected(prepared.error());
    }
    // Held until the function returns, since dropping it removes the folder in which the child
    // runs.
    const OpenCodeLaunch launch = std::move(*prepared);
    platform::ChildOptions options = launch.options;
    options.arguments = {"--pure", "models"};
    auto ran = platform::run_to_completion(options, state.limits().model_list);
    // The result has two layers: the outer one fails when the run itself fails, and the inner one
    // is empty when the time limit passed. The exit code can be read only after both checks.
    if (!ran) {
        return fail(fmt::format("Failed to list OpenCode models: {}", ran.error().os_error));
    }
    if (!*ran) {
        return fail("Timed out listing OpenCode models");
    }
    if ((*ran)->code != 0) {
        return fail("OpenCode could not list models");
    }
    return opencode_model_options(std::move((*ran)->out));
}

}  // namespace vellaris::ai::opencode
