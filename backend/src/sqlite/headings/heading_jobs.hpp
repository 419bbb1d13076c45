#pragma once

// The heading-index jobs: the three commands' work and the background
// refresh, each holding the heading-index lock for its whole length so that
// no two ever overlap. A job that ends abnormally inside poisons the lock for
// the rest of the process: later jobs answer "poisoned lock: another task
// failed inside" and refreshes do nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/locked.hpp"
#include "lib/result.hpp"
#include "markdown/notes/headings.hpp"

namespace vellaris::sqlite {

inline constexpr std::string_view WORKSPACE_ID_NOT_UUID_TEXT = "workspaceId must be a UUID";
inline constexpr std::string_view INVALID_WORKSPACE_PATH_PREFIX = "invalid workspace path: ";

/// What every heading-index job shares: the lock that keeps them apart.
class HeadingIndexState {
public:
    Locked<std::monostate>& lock() { return m_lock; }

    /// Test-only: runs inside every command job while it holds the lock, so a
    /// test can make a job end abnormally. Set before any job runs.
    void set_job_probe(std::function<void()> probe) { m_probe = std::move(probe); }
    void run_job_probe() const {
        if (m_probe) {
            m_probe();
        }
    }

private:
    Locked<std::monostate> m_lock{"heading index"};
    std::function<void()> m_probe;
};

using NotePaths = std::optional<std::vector<std::string>>;

/// Registers the workspace under its folder and syncs it (or the listed paths).
Result<void> sync_heading_index_job(HeadingIndexState& state,
                                    const AppContext& app,
                                    const std::string& workspace_id,
                                    const std::string& workspace_path,
                                    const NotePaths& note_paths);

/// Registers the workspace, brings one note up to date and reads its headings.
Result<std::vector<markdown::NoteHeading>>
get_indexed_note_headings_job(HeadingIndexState& state,
                              const AppContext& app,
                              const std::string& workspace_id,
                              const std::string& workspace_path,
                              const std::string& note_path);

/// Deletes the workspace's registration and, with it, all its rows.
Result<void> remove_heading_workspace_job(HeadingIndexState& state,
                                          const AppContext& app,
                                          const std::string& workspace_id);

/// The background refresh: nothing before some command computed the database
/// path, nothing for a workspace that is not registered; otherwise syncs the
/// listed paths (no list: the whole workspace). Every failure is dropped.
void refresh_heading_index(HeadingIndexState& state,
                           const std::string& workspace_path,
                           const NotePaths& note_paths);

}  // namespace vellaris::sqlite
