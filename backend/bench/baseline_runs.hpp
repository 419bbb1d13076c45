#pragma once

// Running the outside programs that benchmarks measure themselves against
// (ripgrep, find, a bare web view, Xvfb) and reading what they print.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <benchmark/benchmark.h>

namespace vellaris::bench {

/// Starts `argv` (found on PATH) with its standard output on `out_fd`, its
/// standard input on `in_fd` when one is given, and its errors dropped.
pid_t start_process(std::vector<std::string> argv, int out_fd, int in_fd = -1);

/// One line read from `fd`, without its "\n"; what was read by then when the
/// stream ends or `timeout` passes.
std::string read_line(int fd, std::chrono::seconds timeout);

/// `text` quoted for the shell.
std::string shell_quoted(const std::string& text);

/// Seconds for one run of a shell command, the best of three (warm). Its exit
/// status does not count: ripgrep answers 1 when nothing matched.
double best_command_seconds(const std::string& command);

/// Seconds from starting `argv` (a full path; output dropped) to its exit.
double run_seconds(std::vector<std::string> argv);

/// Seconds on the steady clock since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

/// A fresh folder below `base`, removed with everything in it at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::filesystem::path& base);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// An Xvfb display for the benchmarks that run the real window, with the
/// application's folders and session bus pointed into a scratch folder below
/// the temporary folder; the display stops and the folder goes with it.
class BenchDisplay {
public:
    explicit BenchDisplay(const std::string& name);
    ~BenchDisplay();
    BenchDisplay(const BenchDisplay&) = delete;
    BenchDisplay& operator=(const BenchDisplay&) = delete;

    /// False when Xvfb did not name its display within a minute.
    bool started() const { return m_started; }
    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
    pid_t m_xvfb = -1;
    bool m_started = false;
};

/// The application's test build (vellaris-test-app, beside this executable)
/// driven over its control channel: JSON requests on its standard input,
/// answers and announcements as JSON lines on its standard output.
class ControlledApp {
public:
    /// Starts it and waits up to a minute for its main window to be shown.
    ControlledApp();
    /// Asks it to close and waits for it.
    ~ControlledApp();
    ControlledApp(const ControlledApp&) = delete;
    ControlledApp& operator=(const ControlledApp&) = delete;

    bool shown() const { return m_shown; }
    /// Sends a request (its "id" is set here) without waiting.
    int send(nlohmann::json request);
    /// The answer to request `id`, or null after `timeout`; the announcements
    /// read on the way are kept for `wait_event`.
    nlohmann::json answer(int id, std::chrono::seconds timeout);
    /// The first announcement, kept or still to come, that `match` accepts
    /// (taken out of the kept ones), or null after `timeout`.
    nlohmann::json wait_event(const std::function<bool(const nlohmann::json&)>& match,
                              std::chrono::seconds timeout);

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_next_id = 1;
    bool m_shown = false;
    std::vector<nlohmann::json> m_events;
};

/// The fastest of `rounds` runs of `work(round)`, in milliseconds.
template <class Work>
double best_of_ms(int rounds, Work work) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work(round);
        best = std::min(
            best,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return best;
}

/// Our figure as the iteration's time, beside the bare one and their ratio.
void report_against_bare(benchmark::State& state, double ours_ms, double bare_ms);

}  // namespace vellaris::bench
