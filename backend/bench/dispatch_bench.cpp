// The dispatcher's own cost, and the end-to-end rate of vellaris-invoke --stdio.

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "app/backend.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

// Measures one trivial command at two distances. The first benchmark calls a single backend, built
// once before the loop, inside this process. The second runs a shell pipeline for each iteration,
// feeding a prepared request file to a new invoke process and counting its output lines, so
// process start is part of that time.
void BM_DispatchTrivialSyncCommand(benchmark::State& state) {
    app::BackendOptions options;
    options.data_dir = std::filesystem::temp_directory_path();
    options.workers = 2;
    options.blocking_threads = 2;
    auto backend = app::Backend::create(options);
    for (auto _ : state) {
        // The reply writes to this local by reference, so the loop relies on `call` having run it
        // before the iteration's scope ends.
        bool answered = false;
        (*backend)->call(
            "is_double_modifier_quick_capture_supported",
            JsonDocument{json::object(), {}},
            "main",
            Reply([&answered](Result<ordered_json> result) { answered = result.has_value(); }));
        benchmark::DoNotOptimize(answered);
    }
}
BENCHMARK(BM_DispatchTrivialSyncCommand);

// Pipes N request lines through one vellaris-invoke --stdio process and reads
// every answer back; items/s is calls per second (aim: over 50,000).
void BM_InvokeStdioThroughput(benchmark::State& state) {
    const auto calls = state.range(0);
    std::string input;
    for (std::int64_t i = 0; i < calls; ++i) {
        input += R"({"id":)" + std::to_string(i) +
                 R"(,"cmd":"is_double_modifier_quick_capture_supported"})"
                 "\n";
    }
    const auto request_file =
        std::filesystem::temp_directory_path() / "vellaris-bench-requests.jsonl";
    {
        std::FILE* out = std::fopen(request_file.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), out);
        // Closing flushes the buffered requests to disk before the shell opens the file.
        std::fclose(out);
    }
    // `wc -l` reduces the answers to one number, so this process reads a single short line instead
    // of 200,000.
    const std::string command = std::string(VELLARIS_INVOKE_PATH) + " --stdio --data-dir /tmp < " +
                                request_file.string() + " | wc -l";
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        char buffer[64] = {};
        benchmark::DoNotOptimize(std::fgets(buffer, sizeof buffer, pipe));
        pclose(pipe);
        if (std::stoll(buffer) != calls) {
            state.SkipWithError("not every call was answered");
        }
    }
    state.SetItemsProcessed(state.iterations() * calls);
    std::filesystem::remove(request_file);
}
// Wall-clock time is needed because the work happens in child processes, whose CPU time is not
// this thread's.
BENCHMARK(BM_InvokeStdioThroughput)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vellaris
