#include "host/shell_service.hpp"

namespace vellaris::host {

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
    auto output = run_to_completion(line->program, line->arguments, git_environment());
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
