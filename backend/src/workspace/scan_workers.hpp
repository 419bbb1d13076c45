#pragma once

#include <cstddef>
#include <functional>

#include "lib/runtime.hpp"

namespace vellaris::workspace {

/// How many jobs a scan over many files runs at once: one per core, at most 8.
std::size_t scan_worker_count();

/// Runs `work` as `count` jobs on the blocking pool and waits until all have
/// ended; each job takes its share of the work (many files each) from state
/// the caller shares among them. Call it from a command's own task, never
/// from a job of the blocking pool, which could wait on itself. False when a
/// job was dropped unrun (the runtime is stopping).
bool run_scan_workers(Runtime& runtime, std::size_t count, const std::function<void()>& work);

}  // namespace vellaris::workspace
