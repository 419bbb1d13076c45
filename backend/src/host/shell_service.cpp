#include "host/shell_service.hpp"

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vellaris::host {
namespace {

// Local settings that name a program git would run on a plain status, add,
// commit, pull or push: a workspace that came from elsewhere must not run it.
constexpr std::string_view LOCAL_PROGRAM_SETTINGS =
    R"(^(core\.sshcommand|filter\..*\.(clean|smudge|process))$)";

// The options that keep a repository's own configuration from running
// programs: no file-system monitor, no hooks (.git/hooks included), no pager,
// and each program the repository's own config names emptied (filters) or
// reset to the default (ssh). The user's global settings stay in force.
std::vector<std::string> repository_guard(const std::vector<std::string>& arguments) {
    std::vector<std::string> guard = {
        "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "core.pager=cat"};
    if (arguments.size() < 2 || arguments[0] != "-C") {
        return guard;
    }
    auto listed = run_to_completion("git",
                                    {"-C",
                                     arguments[1],
                                     "config",
                                     "--local",
                                     "--includes",
                                     "--name-only",
                                     "--get-regexp",
                                     std::string(LOCAL_PROGRAM_SETTINGS)},
                                    git_environment());
    if (!listed || listed->code != 0) {
        return guard;  // no repository yet, or none of them set
    }
    std::string_view names = listed->out;
    while (!names.empty()) {
        const std::size_t end = names.find('\n');
        const std::string_view name = names.substr(0, end);
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
        if (name.empty()) {
            continue;
        }
        guard.emplace_back("-c");
        if (name == "core.sshcommand") {
            guard.emplace_back("core.sshCommand=ssh");
            continue;
        }
        guard.push_back(std::string(name) + "=");
        // An emptied filter marked required would fail every add.
        guard.emplace_back("-c");
        guard.push_back(std::string(name.substr(0, name.rfind('.'))) + ".required=false");
    }
    return guard;
}

}  // namespace

ChildEnvironment git_environment() {
    return {{{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}}, {"LANGUAGE"}};
}

Result<ordered_json> shell_execute(const CapabilityCheck& check,
                                   const std::string& entry,
                                   const std::vector<std::string>& arguments) {
    auto line = check.shell_command(entry, arguments);
    if (!line) {
        return tl::make_unexpected(line.error());
    }
    std::vector<std::string> program_arguments = std::move(line->arguments);
    if (line->program == "git") {
        std::vector<std::string> guarded = repository_guard(program_arguments);
        guarded.insert(guarded.end(),
                       std::make_move_iterator(program_arguments.begin()),
                       std::make_move_iterator(program_arguments.end()));
        program_arguments = std::move(guarded);
    }
    auto output = run_to_completion(line->program, program_arguments, git_environment());
    if (!output) {
        return tl::make_unexpected(output.error());
    }
    ordered_json answer = ordered_json::object();
    answer["code"] = output->code ? ordered_json(*output->code) : ordered_json(nullptr);
    answer["signal"] = output->signal ? ordered_json(*output->signal) : ordered_json(nullptr);
    answer["stdout"] = std::move(output->out);
    answer["stderr"] = std::move(output->err);
    return answer;
}

}  // namespace vellaris::host
