// A 200 MiB file through the asset protocol while the main window keeps
// answering commands, in the real application under Xvfb (its test build,
// for the control channel): the slowest, median and 95th-percentile command
// round trips during the transfer, against the slowest one before it in the
// same run (target: under 50 ms during the transfer).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "baseline_runs.hpp"
#include "lib/json.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

// Streams a large file into the page of the running application and times small commands sent from
// that same page meanwhile. The display comes first because it sets the environment that the
// application inherits, then the file is written and its path put into a script. Each iteration
// starts the application, sends the script over the control channel and waits for its single
// answer, an object of figures measured inside the page. Those figures become the iteration time
// and the counters, so the cost of the control channel isn't part of them.
void BM_AssetStreamKeepsTheWindowAnswering(benchmark::State& state) {
    const vellaris::bench::BenchDisplay display("vellaris-asset-bench");
    if (!display.started()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const fs::path big = display.root() / "big.bin";
    {
        std::ofstream file(big, std::ios::binary);
        // 1 << 20 is 1 MiB, so the 200 writes below make 209,715,200 bytes.
        const std::string block(1 << 20, 'v');
        for (int i = 0; i < 200; ++i) {
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Twenty round trips give the idle maximum. The transfer then runs unawaited while the loop
    // sends one command after another with a 10 ms pause, until the reader reports its end.
    // Percentiles are picked from the sorted times by index: of 100 samples, p95 is the one at
    // index 95.
    const std::string script = R"(
        const url = 'asset://localhost/' + encodeURIComponent(@PATH@);
        const roundTrip = async () => {
            const started = performance.now();
            await window.vellarisHost.invoke('take_opened_file_urls', {});
            return performance.now() - started;
        };
        let before = 0;
        for (let i = 0; i < 20; i++) before = Math.max(before, await roundTrip());
        let finished = false;
        let bytes = 0;
        const started = performance.now();
        const transfer = (async () => {
            const reader = (await fetch(url)).body.getReader();
            for (;;) {
                const { done, value } = await reader.read();
                if (done) break;
                bytes += value.length;
            }
            finished = true;
        })();
        const during = [];
        while (!finished) {
            during.push(await roundTrip());
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
        await transfer;
        during.sort((a, b) => a - b);
        const at = (share) => during[Math.min(during.length - 1, Math.floor(during.length * share))];
        return {
            before, samples: during.length, bytes, seconds: (performance.now() - started) / 1000,
            during: during[during.length - 1], p50: at(0.5), p95: at(0.95),
        };)";
    std::string body = script;
    // Dumping the path as JSON yields a quoted and escaped string that is also a valid JavaScript
    // literal. 6 is the length of the placeholder.
    body.replace(body.find("@PATH@"), 6, vellaris::dump_json(vellaris::json(big.string())));
    for (auto _ : state) {
        vellaris::bench::ControlledApp app;
        if (!app.shown()) {
            state.SkipWithError("the application did not show its window");
            break;
        }
        const int id = app.send({{"op", "eval"}, {"script", body}});
        const vellaris::json answer = app.answer(id, std::chrono::seconds(300));
        // A timeout gives null, for which contains() is false, so it ends here as well.
        if (!answer.contains("ok") || !answer["ok"].is_object()) {
            state.SkipWithError(("no measurement: " + answer.dump()).c_str());
        } else {
            const vellaris::json& figures = answer["ok"];
            state.SetIterationTime(figures.value("seconds", 0.0));
            state.counters["command_ms_max_before"] = figures.value("before", 0.0);
            state.counters["command_ms_max_during"] = figures.value("during", 0.0);
            state.counters["command_ms_p50_during"] = figures.value("p50", 0.0);
            state.counters["command_ms_p95_during"] = figures.value("p95", 0.0);
            // The divisor is at least 1 ms, so a very quick idle maximum doesn't inflate the
            // ratio: 8 ms against 0.4 ms gives 8, not 20.
            state.counters["during_over_before"] =
                figures.value("during", 0.0) / std::max(1.0, figures.value("before", 0.0));
            state.counters["samples"] = figures.value("samples", 0.0);
            // Counts the bytes the page received, so a complete transfer shows 200.
            state.counters["asset_mib"] = figures.value("bytes", 0.0) / (1024.0 * 1024.0);
        }
    }
}
BENCHMARK(BM_AssetStreamKeepsTheWindowAnswering)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
