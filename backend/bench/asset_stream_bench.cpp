// A 200 MiB file through the asset protocol while the main window keeps
// answering commands, in the real application under Xvfb (its test build,
// for the control channel): the slowest command round trip during the
// transfer, against the slowest one before it in the same run (target: under
// 50 ms during the transfer).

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
using Clock = std::chrono::steady_clock;
using vellaris::bench::read_line;
using vellaris::bench::start_process;

/// The answer line to control request `id` (events on the way are skipped).
vellaris::json control_answer(int out_fd, int id, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::string line = read_line(out_fd, timeout);
        auto parsed = vellaris::parse_json(line);
        if (parsed && parsed->root.is_object() && parsed->root.value("id", -1) == id) {
            return parsed->root;
        }
        if (line.empty()) {
            break;
        }
    }
    return nullptr;
}

void BM_AssetStreamKeepsTheWindowAnswering(benchmark::State& state) {
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "vellaris-test-app";
    const fs::path root =
        fs::temp_directory_path() / ("vellaris-asset-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "home");
    const fs::path big = root / "big.bin";
    {
        std::ofstream file(big, std::ios::binary);
        const std::string block(1 << 20, 'v');
        for (int i = 0; i < 200; ++i) {
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    int display_pipe[2];
    if (pipe(display_pipe) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    const pid_t xvfb = start_process({"Xvfb",
                                      "-displayfd",
                                      std::to_string(display_pipe[1]),
                                      "-screen",
                                      "0",
                                      "1600x1000x24",
                                      "-nolisten",
                                      "tcp"},
                                     open("/dev/null", O_WRONLY));
    const std::string display = ":" + read_line(display_pipe[0], std::chrono::seconds(60));
    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("VELLARIS_DATA_DIR", (root / "app").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    setenv("VELLARIS_TEST_CONTROL", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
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
        let during = 0;
        let samples = 0;
        while (!finished) {
            during = Math.max(during, await roundTrip());
            samples++;
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
        await transfer;
        return { before, during, samples, bytes, seconds: (performance.now() - started) / 1000 };)";
    std::string body = script;
    body.replace(body.find("@PATH@"), 6, vellaris::dump_json(vellaris::json(big.string())));
    for (auto _ : state) {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        const pid_t app = start_process({exe.string()}, out[1], in[0]);
        close(out[1]);
        close(in[0]);
        std::string line;
        while ((line = read_line(out[0], std::chrono::seconds(60))).find("\"shown\"") ==
                   std::string::npos &&
               !line.empty()) {
        }
        const std::string request =
            vellaris::dump_json(vellaris::json{{"id", 1}, {"op", "eval"}, {"script", body}}) + "\n";
        if (write(in[1], request.data(), request.size()) < 0) {
            state.SkipWithError("the application is gone");
        }
        const vellaris::json answer = control_answer(out[0], 1, std::chrono::seconds(300));
        if (!answer.contains("ok") || !answer["ok"].is_object()) {
            state.SkipWithError(("no measurement: " + answer.dump()).c_str());
        } else {
            const vellaris::json& figures = answer["ok"];
            state.SetIterationTime(figures.value("seconds", 0.0));
            state.counters["command_ms_max_before"] = figures.value("before", 0.0);
            state.counters["command_ms_max_during"] = figures.value("during", 0.0);
            state.counters["during_over_before"] =
                figures.value("during", 0.0) / std::max(1.0, figures.value("before", 0.0));
            state.counters["samples"] = figures.value("samples", 0.0);
            state.counters["asset_mib"] = figures.value("bytes", 0.0) / (1024.0 * 1024.0);
        }
        const std::string close_line = "{\"id\":2,\"op\":\"close\"}\n";
        if (write(in[1], close_line.data(), close_line.size()) < 0) {
            kill(app, SIGTERM);
        }
        waitpid(app, nullptr, 0);
        close(out[0]);
        close(in[1]);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    fs::remove_all(root);
}
BENCHMARK(BM_AssetStreamKeepsTheWindowAnswering)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
