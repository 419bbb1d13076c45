// The workspace watcher: how long after the last write the change event
// arrives (the 300 ms quiet period included; aim: under 400 ms), and the
// watcher's CPU time while 1,000 files change, beside the time the changes
// themselves took. (The note save is measured in note_save_bench.cpp.)

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>

#include <sys/resource.h>

#include "app/backend.hpp"
#include "baseline_runs.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Counts the change batches the watcher sends.
class BatchCounter final : public EventSink {
public:
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& /*target*/) override {
        if (event != "vellaris://workspace-changed") {
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_events += payload["events"].size();
        m_last = Clock::now();
        m_arrived.notify_all();
    }

    /// Waits until `count` events in all have arrived; answers when the last came.
    Clock::time_point wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_events >= count; });
        return m_last;
    }
    void reset() {
        const std::lock_guard lock(m_mutex);
        m_events = 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::size_t m_events = 0;
    Clock::time_point m_last;
};

Result<ordered_json> call(app::Backend& backend, const std::string& name, const json& args) {
    std::promise<Result<ordered_json>> answer;
    backend.call(
        name, JsonDocument{args, {}}, "main", Reply([&answer](Result<ordered_json> result) {
            answer.set_value(std::move(result));
        }));
    return answer.get_future().get();
}

std::unique_ptr<app::Backend> start_backend(const fs::path& data, EventSink* events) {
    app::BackendOptions options;
    options.data_dir = data;
    options.events = events;
    return std::move(*app::Backend::create(options));
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// A back end watching a fresh workspace, its batches counted.
struct WatchedWorkspace {
    bench::ScratchFolder data{fs::temp_directory_path()};
    bench::ScratchFolder work{fs::temp_directory_path()};
    BatchCounter batches;
    std::unique_ptr<app::Backend> backend = start_backend(data.path(), &batches);

    /// False, with the benchmark marked failed, when the watcher did not start.
    bool start(benchmark::State& state) {
        if (!call(*backend,
                  "start_workspace_watcher",
                  {{"workspacePath", work.path().string()}, {"ignoreDotFolders", false}})) {
            state.SkipWithError("the watcher did not start");
            return false;
        }
        return true;
    }
};

void BM_WatcherEventDelay(benchmark::State& state) {
    WatchedWorkspace watched;
    if (!watched.start(state)) {
        return;
    }
    auto& batches = watched.batches;
    const fs::path& work = watched.work.path();
    double total_ms = 0;
    for (auto _ : state) {
        batches.reset();
        std::ofstream(work / "note.md", std::ios::app) << "x";
        const auto written = Clock::now();
        const auto arrived = batches.wait_for(1);
        const double ms = std::chrono::duration<double, std::milli>(arrived - written).count();
        state.SetIterationTime(ms / 1000);
        total_ms += ms;
    }
    state.counters["delay_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WatcherEventDelay)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WatcherCpuFor1000Changes(benchmark::State& state) {
    WatchedWorkspace watched;
    if (!watched.start(state)) {
        return;
    }
    auto& batches = watched.batches;
    const fs::path& work = watched.work.path();
    int round = 0;
    for (auto _ : state) {
        batches.reset();
        const double process_before = cpu_seconds(RUSAGE_SELF);
        const double own_before = cpu_seconds(RUSAGE_THREAD);
        const auto started = Clock::now();
        for (int file = 0; file < 1000; ++file) {
            std::ofstream(work / (std::to_string(round) + "-" + std::to_string(file) + ".md"))
                << "text";
        }
        const auto changed = Clock::now();
        const double own = cpu_seconds(RUSAGE_THREAD) - own_before;
        batches.wait_for(1000);
        // Everything this thread did not spend is the watcher's (and the idle pools').
        const double watcher = cpu_seconds(RUSAGE_SELF) - process_before - own;
        state.counters["watcher_cpu_ms"] = watcher * 1000;
        state.counters["changes_ms"] =
            std::chrono::duration<double, std::milli>(changed - started).count();
        ++round;
    }
}
BENCHMARK(BM_WatcherCpuFor1000Changes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris
