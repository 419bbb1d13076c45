// OpenCode: preparing an isolated launch with a 4 KB auth.json, against the
// same folders made and the same file copied with bare system calls in the
// same run (target: at most 1.5x; both sides remove what they made); and a
// turn's stream, 20,000 "text" lines written by the stand-in agent at full
// speed and turned into chunk events by vellaris-invoke --stdio, timed from
// the first event to the last (target: at least 20,000 events a second).

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ai/opencode/launch.hpp"
#include "baseline_runs.hpp"
#include "lib/json.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

constexpr int ROUNDS = 300;
constexpr int EVENT_LINES = 20000;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// The launch's work with nothing around it: five folders, one file copied
/// through a 64 KiB buffer, then everything removed again.
bool bare_launch(const std::filesystem::path& root, const std::filesystem::path& credentials) {
    bool ok = ::mkdir(root.c_str(), 0700) == 0;
    for (const char* folder : {"data", "data/opencode", "config", "state"}) {
        ok = ok && ::mkdir((root / folder).c_str(), 0777) == 0;
    }
    const auto copy = root / "data/opencode/auth.json";
    const int from = ::open(credentials.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::array<char, 65536> buffer{};
    for (ssize_t count; (count = ::read(from, buffer.data(), buffer.size())) > 0;) {
        ok = ok && ::write(to, buffer.data(), static_cast<std::size_t>(count)) == count;
    }
    ::close(from);
    ::close(to);
    ok = ok && ::unlink(copy.c_str()) == 0;
    for (const char* folder : {"state", "config", "data/opencode", "data", ""}) {
        ok = ok && ::rmdir((root / folder).c_str()) == 0;
    }
    return ok;
}

}  // namespace
namespace bench {
namespace {

/// Sets one variable of our environment, restoring it when dropped.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the benchmarks run on one thread
        const char* before = std::getenv(name);
        m_before = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (m_before) {
            ::setenv(m_name, m_before->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::unsetenv(m_name);  // NOLINT(concurrency-mt-unsafe)
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_before;
};

}  // namespace
}  // namespace bench
namespace {

void BM_PrepareOpenCodeLaunch(benchmark::State& state) {
    bench::ScratchFolder scratch(std::filesystem::temp_directory_path());
    const auto temporary = scratch.path() / "tmp";
    std::filesystem::create_directories(temporary);
    std::filesystem::create_directories(scratch.path() / "share/opencode");
    const auto credentials = scratch.path() / "share/opencode/auth.json";
    write_file(credentials, std::string(4096, 'a'));
    // Pointed at the scratch folder for these runs only: the folder goes at the end.
    const bench::ScopedVariable tmpdir("TMPDIR", temporary.string());
    const bench::ScopedVariable data_home("XDG_DATA_HOME", (scratch.path() / "share").string());
    for (auto _ : state) {
        bool ok = true;
        const double bare_ms = bench::best_of_ms(ROUNDS, [&](int round) {
            ok = bare_launch(temporary / ("bare-" + std::to_string(round)), credentials) && ok;
        });
        const double ours_ms = bench::best_of_ms(ROUNDS, [&](int /*round*/) {
            auto prepared = ai::opencode::prepare_opencode_launch("opencode");
            ok = ok && prepared &&
                 std::filesystem::file_size(prepared->root.path() / "data/opencode/auth.json") ==
                     4096;
        });
        if (!ok || !std::filesystem::is_empty(temporary)) {
            state.SkipWithError("a launch was not prepared or not removed");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
BENCHMARK(BM_PrepareOpenCodeLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenCodeStreamThroughInvoke(benchmark::State& state) {
    bench::ScratchFolder scratch(std::filesystem::temp_directory_path());
    const auto bin = scratch.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(VELLARIS_STAND_IN_PATH, bin / "opencode");
    const json text_line = {{"type", "text"},
                            {"part", {{"type", "text"}, {"text", "a short piece of an answer"}}}};
    const json scenario = {
        {"opencode", {{"steps", {{{"repeat", EVENT_LINES}, {"line", text_line}}}}}}};
    write_file(scratch.path() / "scenario.json", scenario.dump());
    write_file(
        scratch.path() / "request.jsonl",
        R"({"id":1,"cmd":"opencode_send_message","args":{"request":{"requestId":"b","messages":[{"role":"user","content":"go"}]}}})"
        "\n");
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    const char* path = std::getenv("PATH");
    const std::string command =
        "PATH=" + bench::shell_quoted(bin.string() + ":" + (path != nullptr ? path : "")) +
        " HOME=" + bench::shell_quoted(scratch.path().string()) +
        " STAND_IN_SCENARIO=" + bench::shell_quoted((scratch.path() / "scenario.json").string()) +
        " " + VELLARIS_INVOKE_PATH + " --stdio --data-dir " +
        bench::shell_quoted(scratch.path().string()) + " < " +
        bench::shell_quoted((scratch.path() / "request.jsonl").string());
    double streaming = 0;
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point last;
        int chunks = 0;
        std::array<char, 4096> line{};
        while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
            if (std::strstr(line.data(), R"("kind":"chunk")") != nullptr) {
                last = std::chrono::steady_clock::now();
                if (chunks++ == 0) {
                    first = last;
                }
            }
        }
        pclose(pipe);
        if (chunks != EVENT_LINES) {
            state.SkipWithError("not every text line became a chunk");
            break;
        }
        const double seconds = std::chrono::duration<double>(last - first).count();
        streaming += seconds;
        state.SetIterationTime(seconds);
    }
    // Between the first and the last chunk: starting the two processes is not counted.
    const auto runs = static_cast<double>(state.iterations());
    state.counters["events_per_s"] = (EVENT_LINES - 1) * runs / streaming;
    state.SetItemsProcessed(state.iterations() * (EVENT_LINES - 1));
}
BENCHMARK(BM_OpenCodeStreamThroughInvoke)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace vellaris
