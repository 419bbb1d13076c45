#include "workspace/watcher/batching.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>
#include <utility>

#include "workspace/watcher/classification.hpp"

namespace vellaris::workspace {
namespace {

using Clock = std::chrono::steady_clock;

/// The changes the batch thread has taken off the shared queue, in queue
/// order, with each path's newest time in a heap: finding the quiet paths
/// costs what was added and what is taken out, never a walk of everything
/// that waits (after lost events, thousands of entries, each waking the
/// thread).
class QuietQueue {
public:
    bool empty() const { return m_entries.empty(); }

    void add(PendingWorkspaceChange change) {
        Path& path = m_paths[change.path];
        if (path.entries.empty() || change.queued_at > path.latest) {
            path.latest = change.queued_at;
            m_by_time.emplace(path.latest, change.path);
        }
        path.entries.push_back(m_next);
        m_entries.emplace(m_next++, std::move(change));
    }

    /// Takes the entries whose path has been quiet, in queue order; with
    /// none, answers how long to wait.
    std::vector<PendingWorkspaceChange> take(Clock::time_point now, Clock::duration& wait) {
        std::vector<std::uint64_t> taken;
        while (!m_by_time.empty()) {
            const auto [time, name] = m_by_time.top();
            const auto path = m_paths.find(name);
            if (path == m_paths.end() || path->second.latest != time) {
                m_by_time.pop();  // taken before, or changed again since
                continue;
            }
            if (now - time < QUIET_PERIOD) {
                if (taken.empty()) {
                    wait = time + QUIET_PERIOD - now;
                }
                break;
            }
            taken.insert(taken.end(), path->second.entries.begin(), path->second.entries.end());
            m_paths.erase(path);
            m_by_time.pop();
        }
        std::sort(taken.begin(), taken.end());
        std::vector<PendingWorkspaceChange> ready;
        ready.reserve(taken.size());
        for (const std::uint64_t at : taken) {
            const auto entry = m_entries.find(at);
            ready.push_back(std::move(entry->second));
            m_entries.erase(entry);
        }
        return ready;
    }

private:
    struct Path {
        Clock::time_point latest;
        std::vector<std::uint64_t> entries;  ///< positions in `m_entries`
    };
    using Stamp = std::pair<Clock::time_point, std::string>;

    std::uint64_t m_next = 0;
    std::map<std::uint64_t, PendingWorkspaceChange> m_entries;
    std::unordered_map<std::string, Path> m_paths;
    std::priority_queue<Stamp, std::vector<Stamp>, std::greater<>> m_by_time;
};

}  // namespace

std::vector<PendingWorkspaceChange>
collapse_workspace_changes(const std::vector<PendingWorkspaceChange>& ready) {
    std::vector<PendingWorkspaceChange> batch;
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& change : ready) {
        const auto [it, added] = position.try_emplace(change.path, batch.size());
        if (added) {
            batch.push_back(change);
            continue;
        }
        PendingWorkspaceChange& standing = batch[it->second];
        if (standing.kind == "reconcile") {
            continue;
        }
        if (change.kind == "modify" && standing.kind != "modify") {
            continue;
        }
        standing = change;
    }
    return batch;
}

std::vector<PendingWorkspaceChange> settle_unsettled_writes(
    std::vector<PendingWorkspaceChange>& ready, InternalWrites& writes, Clock::time_point now) {
    std::vector<PendingWorkspaceChange> kept;
    std::vector<PendingWorkspaceChange> under_way;
    kept.reserve(ready.size());
    for (auto& change : ready) {
        if (!change.unsettled_write) {
            kept.push_back(std::move(change));
            continue;
        }
        const std::string& full = *change.unsettled_write;
        const auto stamp = read_internal_write_stamp(normalize_internal_write_path(full));
        switch (writes.owner_of(full, stamp, now)) {
        case WriteOwner::Own:
            break;
        case WriteOwner::Outside:
            change.unsettled_write.reset();
            kept.push_back(std::move(change));
            break;
        case WriteOwner::UnderWay:
            change.queued_at = now;
            under_way.push_back(std::move(change));
            break;
        }
    }
    ready = std::move(kept);
    return under_way;
}

ChangedPaths changed_paths(const std::vector<PendingWorkspaceChange>& batch) {
    std::vector<std::string> paths;
    for (const auto& change : batch) {
        if (change.kind == "reconcile" && change.path == RECONCILE_ALL_NOTES) {
            return std::nullopt;
        }
        paths.push_back(change.path);
        if (change.old_path) {
            paths.push_back(*change.old_path);
        }
    }
    return paths;
}

ordered_json workspace_change_batch_json(const std::vector<PendingWorkspaceChange>& batch) {
    ordered_json events = ordered_json::array();
    for (const auto& change : batch) {
        ordered_json event = {
            {"kind", change.kind}, {"path", change.path}, {"category", change.category}};
        if (change.old_path) {
            event["old_path"] = *change.old_path;
        }
        events.push_back(std::move(event));
    }
    return ordered_json{{"events", std::move(events)}};
}

ordered_json unwatched_folders_json(const std::vector<std::string>& folders) {
    return ordered_json{{"events", ordered_json::array()}, {"unwatched", folders}};
}

namespace {

/// The list of unwatched folders the window has yet to hear, taken out.
std::optional<std::vector<std::string>> take_unsent(const BatchLoop& loop) {
    if (!loop.unwatched) {
        return std::nullopt;
    }
    auto report = loop.unwatched->lock();
    if (!report || !(*report)->unsent) {
        return std::nullopt;
    }
    (*report)->unsent = false;
    return (*report)->folders;
}

}  // namespace

void run_watcher_batch_loop(const BatchLoop& loop) {
    QuietQueue waiting;
    for (;;) {
        std::vector<PendingWorkspaceChange> ready;
        std::optional<std::vector<std::string>> unwatched;
        {
            std::unique_lock wake_lock(*loop.wake_mutex);
            for (;;) {
                if (loop.stop->load()) {
                    return;
                }
                unwatched = take_unsent(loop);
                if (unwatched) {
                    break;
                }
                Clock::duration wait = Clock::duration::zero();
                bool empty = false;
                {
                    auto pending = loop.pending->lock();
                    if (!pending) {
                        return;  // the queue may be half-changed; the callback drops entries now
                    }
                    for (auto& change : **pending) {
                        waiting.add(std::move(change));
                    }
                    (*pending)->clear();
                }
                empty = waiting.empty();
                if (!empty) {
                    ready = waiting.take(Clock::now(), wait);
                }
                if (!ready.empty()) {
                    break;
                }
                // One timed wait per deadline; a new change or a stop wakes it early.
                if (empty) {
                    loop.wake->wait(wake_lock);
                } else {
                    loop.wake->wait_for(wake_lock,
                                        std::chrono::ceil<std::chrono::milliseconds>(wait));
                }
            }
        }
        if (unwatched) {
            try {
                if (!loop.stop->load()) {
                    loop.app.events.emit(
                        WORKSPACE_CHANGED_EVENT, unwatched_folders_json(*unwatched), loop.label);
                }
            } catch (const std::exception&) {
                // Lost like any batch; the next change of the list is sent again.
            }
            continue;
        }
        // A write still under way keeps its path's changes back; its entry
        // expires, so nothing is held for ever.
        auto under_way = settle_unsettled_writes(ready, internal_writes(), Clock::now());
        if (!under_way.empty()) {
            auto pending = loop.pending->lock();
            if (!pending) {
                return;
            }
            for (auto& change : under_way) {
                (*pending)->push_back(std::move(change));
            }
        }
        if (ready.empty()) {
            continue;
        }
        const auto batch = collapse_workspace_changes(ready);
        // Only the watcher's own window hears it: the batch names no workspace,
        // so a window on another workspace would act on changes not its own.
        if (!loop.stop->load()) {
            try {
                loop.app.events.emit(
                    WORKSPACE_CHANGED_EVENT, workspace_change_batch_json(batch), loop.label);
            } catch (const std::exception&) {
                // A batch that cannot be sent is lost; the next one still goes.
            }
        }
        if (loop.refresh) {
            try {
                loop.refresh(loop.app, loop.workspace_path, changed_paths(batch));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "[vellaris] heading index refresh failed: %s\n", error.what());
            }
        }
    }
}

}  // namespace vellaris::workspace
