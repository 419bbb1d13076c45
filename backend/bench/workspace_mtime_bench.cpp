// get_workspace_dir_mtime's walk, warm, on generated workspaces of 10,000 and
// 100,000 notes, beside `find ROOT -printf '%T@\n' >/dev/null` on the same
// tree in the same run (target: ratio <= 1.0). The 100,000-note workspace
// runs with --benchmark_filter=/100000.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "lib/runtime.hpp"
#include "workspace/watcher/dir_mtime.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

const fs::path& workspace_for(int notes) {
    static std::map<int, fs::path> made;
    if (auto found = made.find(notes); found != made.end()) {
        return found->second;
    }
    const fs::path root = fs::temp_directory_path() / fmt::format("vellaris-bench-mtime-{}", notes);
    bench::write_workspace(root, notes);
    return made.emplace(notes, fs::canonical(root)).first->second;
}

double find_seconds(const fs::path& root) {
    return bench::run_seconds({"/usr/bin/find", root.string(), "-printf", "%T@\\n"});
}

void BM_WorkspaceDirMtimeWarm(benchmark::State& state) {
    const fs::path& root = workspace_for(static_cast<int>(state.range(0)));
    Runtime runtime;
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    // Warm: the tree is in the page cache for both sides.
    find_seconds(root);
    benchmark::DoNotOptimize(workspace::newest_modification_millis(runtime, root, workers));
    double target = 0;
    double baseline = 0;
    for (auto _ : state) {
        baseline += find_seconds(root);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(workspace::newest_modification_millis(runtime, root, workers));
        const double elapsed = seconds_since(start);
        target += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["target_ms"] = target * 1000 / runs;
    state.counters["find_ms"] = baseline * 1000 / runs;
    state.counters["ratio"] = target / baseline;
}

BENCHMARK(BM_WorkspaceDirMtimeWarm)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris
