/*
 * Runs heading-index work one job at a time: each entry point takes the shared lock, opens its own
 * connection to the app database and passes the work on to the sync and row functions. The sync
 * and read commands go through one helper that resolves the folder, registers the workspace and
 * only then calls the job's lambda. Removal skips the folder and registration steps, and the
 * background refresh looks up an existing registration instead of making one. Commands return the
 * first error they meet; the refresh returns silently.
 */
#include "sqlite/headings/heading_jobs.hpp"

#include "sqlite/database.hpp"
#include "sqlite/headings/heading_index.hpp"
#include "sqlite/headings/heading_sync.hpp"

namespace vellaris::sqlite {
namespace {

// The prefix tells the caller that the workspace folder was at fault, not a note or the database.
Result<std::filesystem::path> resolve_workspace_root(const std::string& workspace_path) {
    auto root = canonical_folder_path(workspace_path);
    if (!root) {
        return fail(std::string(INVALID_WORKSPACE_PATH_PREFIX) + root.error().message);
    }
    return root;
}

// Opens the database and registers the workspace under its canonical root.
Result<Connection> open_and_register(const AppContext& app,
                                     const std::string& workspace_id,
                                     const std::filesystem::path& root) {
    auto path = app_database_path(app);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    auto connection = open_app_database(*path);
    if (!connection) {
        return connection;
    }
    // Runs on each command, so a moved workspace is handled here: an id stored under /a and now
    // opened at /b loses its old notes' rows before any work starts.
    if (auto registered = register_heading_workspace(*connection, workspace_id, root.string());
        !registered) {
        return tl::make_unexpected(registered.error());
    }
    return connection;
}

// Runs `work(connection, root)` under the index lock, with the workspace
// registered under its canonical root.
template <class T, class Work>
Result<T> with_registered_workspace(HeadingIndexState& state,
                                    const AppContext& app,
                                    const std::string& workspace_id,
                                    const std::string& workspace_path,
                                    Work work) {
    // Declared first, so the connection closes before the lock is released.
    auto guard = state.lock().lock();
    if (!guard) {
        return tl::make_unexpected(guard.error());
    }
    // Called after the lock is taken, so a probe that throws unwinds through the held guard.
    state.run_job_probe();
    // Resolved before the database is opened, so a bad folder fails without changing any
    // registration.
    auto root = resolve_workspace_root(workspace_path);
    if (!root) {
        return tl::make_unexpected(root.error());
    }
    auto connection = open_and_register(app, workspace_id, *root);
    if (!connection) {
        return tl::make_unexpected(connection.error());
    }
    return work(*connection, *root);
}

}  // namespace

Result<void> sync_heading_index_job(HeadingIndexState& state,
                                    const AppContext& app,
                                    const std::string& workspace_id,
                                    const std::string& workspace_path,
                                    const NotePaths& note_paths) {
    // An absent list syncs the whole workspace, while a present but empty list registers it and
    // syncs nothing.
    return with_registered_workspace<void>(
        state,
        app,
        workspace_id,
        workspace_path,
        [&](Connection& connection, const std::filesystem::path& root) {
            return sync_workspace_heading_index(connection, workspace_id, root, note_paths);
        });
}

Result<std::vector<markdown::NoteHeading>>
get_indexed_note_headings_job(HeadingIndexState& state,
                              const AppContext& app,
                              const std::string& workspace_id,
                              const std::string& workspace_path,
                              const std::string& note_path) {
    return with_registered_workspace<std::vector<markdown::NoteHeading>>(
        state,
        app,
        workspace_id,
        workspace_path,
        [&](Connection& connection,
            const std::filesystem::path& root) -> Result<std::vector<markdown::NoteHeading>> {
            // Updating first keeps the answer current: a note whose file is gone has its row
            // deleted and the update still succeeds, so the read finds no headings. A failed
            // update returns its error instead of the older stored headings.
            if (auto updated = update_note_headings(connection, workspace_id, root, note_path);
                !updated) {
                return tl::make_unexpected(updated.error());
            }
            return read_note_headings(connection, workspace_id, note_path);
        });
}

Result<void> remove_heading_workspace_job(HeadingIndexState& state,
                                          const AppContext& app,
                                          const std::string& workspace_id) {
    // Needs no workspace path, so a workspace whose folder no longer exists can still be removed.
    // As in the helper, the guard is declared before the connection and so outlives it.
    auto guard = state.lock().lock();
    if (!guard) {
        return tl::make_unexpected(guard.error());
    }
    state.run_job_probe();
    auto path = app_database_path(app);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    auto connection = open_app_database(*path);
    if (!connection) {
        return tl::make_unexpected(connection.error());
    }
    return remove_heading_workspace(*connection, workspace_id);
}

void refresh_heading_index(HeadingIndexState& state,
                           const std::string& workspace_path,
                           const NotePaths& note_paths) {
    // Checked before locking, so a refresh with no database to open never touches the lock.
    const auto database = recorded_app_database_path();
    if (!database) {
        return;
    }
    auto guard = state.lock().lock();
    if (!guard) {
        return;
    }
    // Registrations store the canonical root, so the lookup below must use the same spelling: if
    // /w/link leads to /w/real, only /w/real matches.
    auto root = canonical_folder_path(workspace_path);
    if (!root) {
        return;
    }
    auto connection = open_app_database(*database);
    if (!connection) {
        return;
    }
    std::string id;
    {
        // The inner block destroys the statement before the sync starts writing on the same
        // connection.
        auto select = connection->query("SELECT id FROM workspaces WHERE path=?1", root->string());
        if (!select) {
            return;
        }
        auto found = select->first_row([](const Statement& row) { return row.text(0); });
        // The outer test catches a failed query, the inner one a path with no registration.
        if (!found || !*found) {
            return;
        }
        id = std::move(**found);
    }
    // Failures are dropped: the next refresh or sync repeats the work.
    (void)sync_workspace_heading_index(*connection, id, *root, note_paths);
}

}  // namespace vellaris::sqlite
