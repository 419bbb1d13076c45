/*
 * Connects the heading index to its callers, through commands in a table and through refreshes run
 * in the background. Each command handler checks the workspace id and then passes its decoded
 * arguments to the matching job, whose result goes back to the caller. The refreshes take a path
 * instead of an id, copy their inputs into a task for the blocking pool and do not wait for it.
 * Handlers and tasks hold `state` by reference, so it must outlive them all.
 */
#include "sqlite/headings/commands.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "lib/uuid_text.hpp"

namespace vellaris::sqlite {
namespace {

// FIELDS ties each member to its camelCase key in the call's arguments, so changing a key changes
// what callers must send.
struct SyncHeadingIndexArgs {
    std::string workspace_id;
    std::string workspace_path;
    NotePaths note_paths;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &SyncHeadingIndexArgs::workspace_id),
                        field("workspacePath", &SyncHeadingIndexArgs::workspace_path),
                        field("notePaths", &SyncHeadingIndexArgs::note_paths));
};

struct NoteHeadingsArgs {
    std::string workspace_id;
    std::string workspace_path;
    std::string note_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &NoteHeadingsArgs::workspace_id),
                        field("workspacePath", &NoteHeadingsArgs::workspace_path),
                        field("notePath", &NoteHeadingsArgs::note_path));
};

struct RemoveWorkspaceArgs {
    std::string workspace_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &RemoveWorkspaceArgs::workspace_id));
};

// Each job runs on the blocking pool under the heading-index lock; all three
// write (the reads register their workspace), so one caller's keep their order.
constexpr AsyncOptions JOB{.blocking = true, .writes = true};

// Judges only the form of the id, before any job starts; whether such a workspace exists is not
// asked here.
Result<void> check_workspace_id(const std::string& workspace_id) {
    if (!is_uuid_text(workspace_id)) {
        return fail(std::string(WORKSPACE_ID_NOT_UUID_TEXT));
    }
    return {};
}

}  // namespace

void register_heading_index_commands(CommandTable& table, HeadingIndexState& state) {
    table.add_async<SyncHeadingIndexArgs>(
        "sync_heading_index",
        [&state](CommandCall& call, const SyncHeadingIndexArgs& args) -> Result<void> {
            if (auto checked = check_workspace_id(args.workspace_id); !checked) {
                return checked;
            }
            return sync_heading_index_job(
                state, call.app, args.workspace_id, args.workspace_path, args.note_paths);
        },
        JOB);
    table.add_async<NoteHeadingsArgs>(
        "get_indexed_note_headings",
        [&state](CommandCall& call,
                 const NoteHeadingsArgs& args) -> Result<std::vector<markdown::NoteHeading>> {
            if (auto checked = check_workspace_id(args.workspace_id); !checked) {
                // This handler's Result carries headings, so the error has to be wrapped anew; the
                // other two can return the check's Result as it is.
                return tl::make_unexpected(checked.error());
            }
            return get_indexed_note_headings_job(
                state, call.app, args.workspace_id, args.workspace_path, args.note_path);
        },
        JOB);
    table.add_async<RemoveWorkspaceArgs>(
        "remove_heading_workspace",
        [&state](CommandCall& call, const RemoveWorkspaceArgs& args) -> Result<void> {
            if (auto checked = check_workspace_id(args.workspace_id); !checked) {
                return checked;
            }
            return remove_heading_workspace_job(state, call.app, args.workspace_id);
        },
        JOB);
}

void schedule_heading_index_refresh(HeadingIndexState& state,
                                    AppContext& app,
                                    const std::string& workspace_path,
                                    const std::vector<std::string>& note_paths) {
    if (note_paths.empty()) {
        return;  // nothing to sync
    }
    // The caller must never learn of a refresh's trouble.
    try {
        // The path and the list are copied because the caller's own may be gone by the time the
        // task runs. `app` is used only to reach the runtime and is not captured. The catch below
        // covers the copying and the handing over, not the refresh itself, which runs later.
        app.runtime.spawn_blocking([&state, workspace_path, paths = NotePaths(note_paths)] {
            refresh_heading_index(state, workspace_path, paths);
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[vellaris] heading index refresh failed: %s\n", error.what());
    }
}

void schedule_full_heading_index_refresh(HeadingIndexState& state,
                                         AppContext& app,
                                         const std::string& workspace_path) {
    try {
        app.runtime.spawn_blocking([&state, workspace_path] {
            // std::nullopt in place of a list stands for the whole workspace. An empty list is
            // different: schedule_heading_index_refresh returns early on it and refreshes nothing.
            refresh_heading_index(state, workspace_path, std::nullopt);
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[vellaris] heading index refresh failed: %s\n", error.what());
    }
}

}  // namespace vellaris::sqlite
