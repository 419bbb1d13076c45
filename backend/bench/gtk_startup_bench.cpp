// Start-up of the real application under Xvfb: time from process start to the
// main window's first paint, as a ratio to a bare GTK window with an empty web
// view (vellaris-bare-webview) measured in the same run, taking turns; the
// target is at most 1.3 times the bare window. Also the summed PSS of the
// application's process tree once shown, and the size of the interface's
// entry script and of its largest script (the build warns above 500 kB).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "baseline_runs.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vellaris::bench::read_line;
using vellaris::bench::start_process;

long pss_kib(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (file >> key) {
        if (key == "Pss:") {
            file >> value;
            return value;
        }
    }
    return 0;
}

long tree_pss_kib(pid_t root) {
    long total = 0;
    std::vector<pid_t> pending = {root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        total += pss_kib(pid);
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream stat(entry.path() / "stat");
            std::string content((std::istreambuf_iterator<char>(stat)), {});
            const auto close = content.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream fields(content.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == pid) {
                pending.push_back(std::stoi(name));
            }
        }
    }
    return total;
}

/// Starts `program`, waits for its first-paint line; the seconds it took.
/// Then stops it: the application is asked to close, the bare window ends by itself.
double time_to_first_paint(const std::string& program, bool application, long* pss) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) {
        return -1;
    }
    const auto begin = Clock::now();
    const pid_t child = start_process({program}, out[1], in[0]);
    close(out[1]);
    close(in[0]);
    std::string line;
    bool painted = false;
    while (!(line = read_line(out[0], std::chrono::seconds(30))).empty()) {
        if (line.find("first-paint") != std::string::npos) {
            painted = true;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (application) {
        if (pss != nullptr) {
            *pss = tree_pss_kib(child);
        }
        const std::string close_line = "{\"id\":1,\"op\":\"close\"}\n";
        if (write(in[1], close_line.data(), close_line.size()) < 0) {
            kill(child, SIGTERM);
        }
    } else if (!painted) {
        kill(child, SIGTERM);
    }
    waitpid(child, nullptr, 0);
    close(out[0]);
    close(in[1]);
    return painted ? seconds : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// The interface's entry script (named by its page) and its largest script, in KiB.
std::pair<double, double> script_sizes() {
    const fs::path dist = VELLARIS_UI_DIST_DIR;
    std::ifstream page(dist / "index.html");
    const std::string html((std::istreambuf_iterator<char>(page)), {});
    std::smatch match;
    double entry = 0;
    if (std::regex_search(
            html, match, std::regex(R"re(<script type="module"[^>]*src="/([^"]+)")re"))) {
        std::error_code error;
        entry = static_cast<double>(fs::file_size(dist / match[1].str(), error)) / 1024.0;
    }
    double largest = 0;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(dist / "assets", error)) {
        if (file.path().extension() == ".js") {
            largest = std::max(largest, static_cast<double>(file.file_size()) / 1024.0);
        }
    }
    return {entry, largest};
}

void BM_StartToFirstPaint(benchmark::State& state) {
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "vellaris-test-app";
    const vellaris::bench::BenchDisplay display("vellaris-bench");
    if (!display.started()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string bare = (exe.parent_path() / "vellaris-bare-webview").string();
    // One untimed start of each first: the disk cache and the web engine warm up.
    time_to_first_paint(bare, false, nullptr);
    time_to_first_paint(exe.string(), true, nullptr);
    std::vector<double> bare_times;
    std::vector<double> app_times;
    long pss = 0;
    for (auto _ : state) {
        const double floor = time_to_first_paint(bare, false, nullptr);
        const double seconds = time_to_first_paint(exe.string(), true, &pss);
        if (floor <= 0 || seconds <= 0) {
            state.SkipWithError("no first paint within 30 s");
            break;
        }
        bare_times.push_back(floor);
        app_times.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    const double bare_ms = median(bare_times) * 1000;
    const double app_ms = median(app_times) * 1000;
    state.counters["bare_ms"] = bare_ms;
    state.counters["app_ms"] = app_ms;
    state.counters["ratio"] = bare_ms > 0 ? app_ms / bare_ms : 0;
    state.counters["pss_mib"] = static_cast<double>(pss) / 1024.0;
    const auto [entry_kib, largest_kib] = script_sizes();
    state.counters["entry_kib"] = entry_kib;
    state.counters["largest_js_kib"] = largest_kib;
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
