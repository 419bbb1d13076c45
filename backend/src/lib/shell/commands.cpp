/*
 * Adapts the opened-file functions to the command table: the handlers return the first failure
 * unchanged and turn a value into JSON. register_shell_commands binds them to the names that
 * callers use.
 */
#include "lib/shell/commands.hpp"

#include "lib/shell/opened_files.hpp"

namespace vellaris::shell {
namespace {

Result<ordered_json> take_opened_file_urls_command(CommandCall& call) {
    auto taken = take_opened_file_urls(call.app);
    if (!taken) {
        return tl::make_unexpected(taken.error());
    }
    // Created as an array so that having no opened files answers [] and not null.
    ordered_json answer = ordered_json::array();
    for (auto& text : *taken) {
        answer.push_back(std::move(text));
    }
    return answer;
}

Result<ordered_json> classify_opened_file_command(CommandCall& call) {
    auto file_url = call.args.get<std::string>("fileUrl");
    if (!file_url) {
        return tl::make_unexpected(file_url.error());
    }
    auto workspaces = call.args.get<std::vector<KnownWorkspace>>("workspaces");
    if (!workspaces) {
        return tl::make_unexpected(workspaces.error());
    }
    auto found = classify_opened_file(*file_url, *workspaces);
    if (!found) {
        return tl::make_unexpected(found.error());
    }
    // The outer Result held no failure, but the optional inside may still be empty: that answers
    // JSON null, not an error.
    if (!*found) {
        return nullptr;
    }
    return ordered_json{{"workspaceUuid", (*found)->workspace_uuid}, {"fileId", (*found)->file_id}};
}

}  // namespace

void register_shell_commands(CommandTable& table) {
    table.add_sync("take_opened_file_urls", take_opened_file_urls_command);
    table.add_sync("classify_opened_file", classify_opened_file_command);
}

}  // namespace vellaris::shell
