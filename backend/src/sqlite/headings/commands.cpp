#include "sqlite/headings/commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lib/uuid_text.hpp"
#include "markdown/notes/heading_refresh.hpp"
#include "sqlite/command_support.hpp"
#include "sqlite/headings/heading_index.hpp"

namespace vellaris::sqlite {
namespace {

using State = std::shared_ptr<HeadingIndexState>;

Result<void> check_workspace_id(const std::string& workspace_id) {
    if (!is_uuid_text(workspace_id)) {
        return fail(std::string(WORKSPACE_ID_NOT_UUID_TEXT));
    }
    return {};
}

Result<ordered_json> sync_heading_index_command(CommandCall& call, const State& state) {
    auto args = read_arguments<std::string, std::string, NotePaths>(
        call.args, {"workspaceId", "workspacePath", "notePaths"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    if (auto checked = check_workspace_id(std::get<0>(*args)); !checked) {
        return tl::make_unexpected(checked.error());
    }
    AppContext& app = call.app;
    return app.runtime.run_blocking(
        [state, &app, args = std::move(*args)]() -> Result<ordered_json> {
            const auto& [workspace_id, workspace_path, note_paths] = args;
            return null_answer(
                sync_heading_index_job(*state, app, workspace_id, workspace_path, note_paths));
        });
}

Result<ordered_json> get_indexed_note_headings_command(CommandCall& call, const State& state) {
    auto args = read_arguments<std::string, std::string, std::string>(
        call.args, {"workspaceId", "workspacePath", "notePath"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    if (auto checked = check_workspace_id(std::get<0>(*args)); !checked) {
        return tl::make_unexpected(checked.error());
    }
    AppContext& app = call.app;
    return app.runtime.run_blocking(
        [state, &app, args = std::move(*args)]() -> Result<ordered_json> {
            const auto& [workspace_id, workspace_path, note_path] = args;
            auto headings =
                get_indexed_note_headings_job(*state, app, workspace_id, workspace_path, note_path);
            if (!headings) {
                return tl::make_unexpected(headings.error());
            }
            ordered_json answer = ordered_json::array();
            for (const markdown::NoteHeading& heading : *headings) {
                answer.push_back(to_json(heading));
            }
            return answer;
        });
}

Result<ordered_json> remove_heading_workspace_command(CommandCall& call, const State& state) {
    auto args = read_arguments<std::string>(call.args, {"workspaceId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    if (auto checked = check_workspace_id(std::get<0>(*args)); !checked) {
        return tl::make_unexpected(checked.error());
    }
    AppContext& app = call.app;
    return app.runtime.run_blocking(
        [state, &app, args = std::move(*args)]() -> Result<ordered_json> {
            const auto& [workspace_id] = args;
            return null_answer(remove_heading_workspace_job(*state, app, workspace_id));
        });
}

}  // namespace

void register_heading_index_commands(CommandTable& table, const State& state) {
    table.add_async("sync_heading_index",
                    [state](CommandCall& call) { return sync_heading_index_command(call, state); });
    table.add_async("get_indexed_note_headings", [state](CommandCall& call) {
        return get_indexed_note_headings_command(call, state);
    });
    table.add_async("remove_heading_workspace", [state](CommandCall& call) {
        return remove_heading_workspace_command(call, state);
    });
    markdown::set_heading_index_refresh(
        [state](AppContext& app, const std::string& workspace_path, const NotePaths& note_paths) {
            if (note_paths && note_paths->empty()) {
                return;  // nothing to sync
            }
            app.runtime.spawn_blocking([state, workspace_path, note_paths] {
                refresh_heading_index(*state, workspace_path, note_paths);
            });
        });
}

}  // namespace vellaris::sqlite
