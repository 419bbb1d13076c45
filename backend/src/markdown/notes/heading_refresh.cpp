/*
 * Holds one refresh function for the whole process behind a mutex. Scheduling calls it on the
 * caller's own thread, so the installed function must itself put long work off.
 */
#include "markdown/notes/heading_refresh.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace vellaris::markdown {
namespace {

std::mutex refresh_mutex;
HeadingIndexRefresh installed_refresh;  // guarded by refresh_mutex

}  // namespace

HeadingIndexRefresh set_heading_index_refresh(HeadingIndexRefresh refresh) {
    const std::lock_guard lock(refresh_mutex);
    std::swap(installed_refresh, refresh);
    return refresh;
}

void schedule_heading_index_refresh(AppContext& app,
                                    const std::string& workspace_path,
                                    const NotePathList& ids) {
    // Calling a copy after the lock is released lets a refresh run long, or install another one,
    // without blocking on this mutex.
    HeadingIndexRefresh refresh;
    {
        const std::lock_guard lock(refresh_mutex);
        refresh = installed_refresh;
    }
    if (!refresh) {
        return;
    }
    // The caller must never learn of a refresh's trouble.
    try {
        refresh(app, workspace_path, ids);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[vellaris] heading index refresh failed: %s\n", error.what());
    }
}

}  // namespace vellaris::markdown
