/*
 * Starts jobs on the runtime's blocking pool and holds the caller until the last has ended,
 * counting them down in a block shared by the caller and the jobs.
 */
#include "workspace/scan_workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vellaris::workspace {
namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t left = 0;
    bool dropped = false;
};

}  // namespace

std::size_t scan_worker_count() {
    // hardware_concurrency may answer 0 when the count is unknown, which becomes 1; 16 cores give
    // 8.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

bool run_scan_workers(Runtime& runtime, std::size_t count, const std::function<void()>& work) {
    auto pending = std::make_shared<Pending>();
    pending->left = count;
    for (std::size_t i = 0; i < count; ++i) {
        // The guard ends the job's share whether it ran or was dropped unrun.
        auto ran = std::make_shared<bool>(false);
        auto guard = std::shared_ptr<void>(nullptr, [pending, ran](void*) {
            const std::lock_guard lock(pending->mutex);
            pending->dropped = pending->dropped || !*ran;
            --pending->left;
            pending->changed.notify_all();
        });
        // `work` is held by reference, which is valid because the caller waits for every job. If
        // it throws, `ran` stays false and the job counts as dropped.
        runtime.spawn_blocking([&work, ran, guard = std::move(guard)] {
            work();
            *ran = true;
        });
    }
    std::unique_lock lock(pending->mutex);
    pending->changed.wait(lock, [&] { return pending->left == 0; });
    return !pending->dropped;
}

}  // namespace vellaris::workspace
