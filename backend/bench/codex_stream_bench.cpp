// A Codex turn's stream: 20,000 delta lines written by the stand-in agent at
// full speed and turned into events by vellaris-invoke --stdio, timed from
// the first event to the last, against the same lines read and parsed from a
// file by the same line reader (the anchor). items/s is lines a second (aim:
// at least 20,000, and at most 3x slower than the anchor).

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>

#include "ai/line_reader.hpp"
#include "baseline_runs.hpp"
#include "lib/json.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

constexpr int DELTA_LINES = 20000;

json delta_line() {
    return {{"jsonrpc", "2.0"},
            {"method", "item/agentMessage/delta"},
            {"params", {{"delta", "a short piece of an answer"}}}};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void BM_CodexStreamAnchor(benchmark::State& state) {
    bench::ScratchFolder scratch(std::filesystem::temp_directory_path());
    std::string lines;
    for (int i = 0; i < DELTA_LINES; ++i) {
        lines += delta_line().dump() + "\n";
    }
    write_file(scratch.path() / "lines.jsonl", lines);
    for (auto _ : state) {
        const int fd = ::open((scratch.path() / "lines.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
        ai::LineReader reader{platform::OwnedFd(fd)};
        int parsed = 0;
        for (ai::LineRead read = reader.read_line(std::nullopt);
             read.status == ai::LineStatus::Line;
             read = reader.read_line(std::nullopt)) {
            parsed += parse_json(read.line) ? 1 : 0;
        }
        if (parsed != DELTA_LINES) {
            state.SkipWithError("not every line parsed");
        }
    }
    state.SetItemsProcessed(state.iterations() * DELTA_LINES);
}
BENCHMARK(BM_CodexStreamAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CodexStreamThroughInvoke(benchmark::State& state) {
    bench::ScratchFolder scratch(std::filesystem::temp_directory_path());
    const auto bin = scratch.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(VELLARIS_STAND_IN_PATH, bin / "codex");
    const json scenario = {{"stream",
                            {{{"repeat", DELTA_LINES}, {"line", delta_line()}},
                             {{"send",
                               {{"jsonrpc", "2.0"},
                                {"method", "turn/completed"},
                                {"params", {{"turn", {{"error", nullptr}}}}}}}}}}};
    write_file(scratch.path() / "scenario.json", scenario.dump());
    write_file(
        scratch.path() / "request.jsonl",
        R"({"id":1,"cmd":"codex_send_message","args":{"request":{"requestId":"b","messages":[{"role":"user","content":"go"}]}}})"
        "\n");
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    const char* path = std::getenv("PATH");
    const std::string command =
        "PATH=" + bench::shell_quoted(bin.string() + ":" + (path != nullptr ? path : "")) +
        " STAND_IN_SCENARIO=" + bench::shell_quoted((scratch.path() / "scenario.json").string()) +
        " " + VELLARIS_INVOKE_PATH + " --stdio --data-dir " +
        bench::shell_quoted(scratch.path().string()) + " < " +
        bench::shell_quoted((scratch.path() / "request.jsonl").string());
    double streaming = 0;
    double whole = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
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
        if (chunks != DELTA_LINES) {
            state.SkipWithError("not every delta became an event");
            break;
        }
        const double stream_seconds = std::chrono::duration<double>(last - first).count();
        streaming += stream_seconds;
        whole += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(stream_seconds);
    }
    // The events between the first and the last delta: the start of the two
    // processes (tens of milliseconds for node alone) is reported apart.
    const auto runs = static_cast<double>(state.iterations());
    state.counters["events_per_s"] = (DELTA_LINES - 1) * runs / streaming;
    state.counters["with_start_ms"] = whole * 1000 / runs;
    state.SetItemsProcessed(state.iterations() * (DELTA_LINES - 1));
}
BENCHMARK(BM_CodexStreamThroughInvoke)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace vellaris
