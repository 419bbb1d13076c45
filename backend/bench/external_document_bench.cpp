// The external-document watcher: how long after a burst's last write its one
// event comes (the 75 ms quiet time included; aim: under 10 ms beyond it, as
// a median), and its CPU time over 10,000 writes beside that of the plain
// file watcher alone (what the page watch service runs), in the same run.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "baseline_runs.hpp"
#include "platform/file_watcher.hpp"
#include "windows/external_documents/document_watcher.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Counts calls and remembers when the last one came.
class CallClock {
public:
    void tick() {
        const std::lock_guard lock(m_mutex);
        ++m_calls;
        m_last = Clock::now();
        m_changed.notify_all();
    }
    /// Waits for the call after the first `seen`; when it came.
    Clock::time_point wait_beyond(std::size_t seen) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_calls > seen; });
        return m_last;
    }
    /// Waits until no call has come for `quiet`.
    void wait_quiet(std::chrono::milliseconds quiet) {
        std::unique_lock lock(m_mutex);
        while (Clock::now() - m_last < quiet) {
            m_changed.wait_for(lock, quiet);
        }
    }
    std::size_t calls() {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_calls = 0;
    Clock::time_point m_last = Clock::now();
};

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_ExternalDocumentEventDelay(benchmark::State& state) {
    bench::ScratchFolder folder{fs::temp_directory_path()};
    CallClock events;
    auto watcher =
        windows::ExternalDocumentWatcher::start(folder.path(), [&events] { events.tick(); });
    if (!watcher) {
        state.SkipWithError(watcher.error().message.c_str());
        return;
    }
    const fs::path doc = folder.path() / "doc.md";
    std::vector<double> delays;
    for (auto _ : state) {
        const std::size_t seen = events.calls();
        Clock::time_point last;
        for (int write = 0; write < 3; ++write) {
            std::ofstream(doc, std::ios::app) << "x";
            last = Clock::now();
        }
        const double ms = milliseconds_between(last, events.wait_beyond(seen));
        state.SetIterationTime(ms / 1000);
        delays.push_back(ms);
    }
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    state.counters["median_delay_ms"] = median;
    state.counters["beyond_quiet_ms"] =
        median - static_cast<double>(windows::EXTERNAL_DOCUMENT_QUIET.count());
}
BENCHMARK(BM_ExternalDocumentEventDelay)
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

/// CPU seconds the process spent beyond this thread while 10,000 writes to a
/// thousand files went by and `settle` waited for their end.
template <class Settle>
double watcher_cpu_for_writes(const fs::path& folder, int round, Settle settle) {
    const double process_before = cpu_seconds(RUSAGE_SELF);
    const double own_before = cpu_seconds(RUSAGE_THREAD);
    for (int write = 0; write < 10000; ++write) {
        std::ofstream(folder / (std::to_string(round) + "-" + std::to_string(write % 1000)),
                      std::ios::app)
            << "x";
    }
    const double own = cpu_seconds(RUSAGE_THREAD) - own_before;
    settle();
    return cpu_seconds(RUSAGE_SELF) - process_before - own;
}

void BM_ExternalDocumentWatcherCpuFor10000Writes(benchmark::State& state) {
    bench::ScratchFolder folder{fs::temp_directory_path()};
    int round = 0;
    for (auto _ : state) {
        // The baseline: the plain watcher over the same folder, every change counted.
        CallClock changes;
        double plain = 0;
        {
            auto files = platform::FileWatcher::start(
                {folder.path()}, platform::Recursive::No, [&changes](const platform::FileChange&) {
                    changes.tick();
                });
            if (!files) {
                state.SkipWithError(files.error().message.c_str());
                return;
            }
            plain = watcher_cpu_for_writes(folder.path(), round++, [&] {
                changes.wait_quiet(std::chrono::milliseconds(200));
            });
        }
        CallClock events;
        double debounced = 0;
        {
            auto watcher = windows::ExternalDocumentWatcher::start(folder.path(),
                                                                   [&events] { events.tick(); });
            if (!watcher) {
                state.SkipWithError(watcher.error().message.c_str());
                return;
            }
            debounced = watcher_cpu_for_writes(folder.path(), round++, [&] {
                events.wait_beyond(0);
                events.wait_quiet(std::chrono::milliseconds(200));
            });
        }
        state.counters["watcher_cpu_ms"] = debounced * 1000;
        state.counters["plain_watcher_cpu_ms"] = plain * 1000;
        state.counters["cpu_ratio"] = plain > 0 ? debounced / plain : 0;
        state.counters["events"] = static_cast<double>(events.calls());
    }
}
BENCHMARK(BM_ExternalDocumentWatcherCpuFor10000Writes)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris
