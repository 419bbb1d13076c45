// A Claude Code turn's stream: 20,000 "stream_event" lines written by the
// stand-in agent at full speed and turned into chunk events by
// vellaris-invoke --stdio, timed from the first event to the last. In the
// same run, the same lines read and parsed from a file by the line reader
// (the anchor the Codex stream is measured against). Aim: at least 20,000
// events a second, and `anchor_ratio` (how many times slower than the
// anchor) at most 3.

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

constexpr int EVENT_LINES = 20000;

json stream_event_line() {
    return {{"type", "stream_event"},
            {"event",
             {{"type", "content_block_delta"},
              {"index", 0},
              {"delta", {{"type", "text_delta"}, {"text", "a short piece of an answer"}}}}}};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// Seconds to read and parse the lines of `file` with the line reader.
double anchor_seconds(const std::filesystem::path& file) {
    const auto started = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ai::LineReader reader{platform::OwnedFd(fd)};
    int parsed = 0;
    for (ai::LineRead read = reader.read_line(std::nullopt); read.status == ai::LineStatus::Line;
         read = reader.read_line(std::nullopt)) {
        parsed += parse_json(read.line) ? 1 : 0;
    }
    benchmark::DoNotOptimize(parsed);
    return bench::seconds_since(started);
}

void BM_ClaudeStreamThroughInvoke(benchmark::State& state) {
    bench::ScratchFolder scratch(std::filesystem::temp_directory_path());
    const auto bin = scratch.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(VELLARIS_STAND_IN_PATH, bin / "claude");
    std::string lines;
    for (int i = 0; i < EVENT_LINES; ++i) {
        lines += stream_event_line().dump() + "\n";
    }
    write_file(scratch.path() / "lines.jsonl", lines);
    const json scenario = {
        {"claude",
         {{"steps",
           {{{"repeat", EVENT_LINES}, {"line", stream_event_line()}},
            {{"send", {{"type", "result"}, {"is_error", false}, {"result", "done"}}}}}}}}};
    write_file(scratch.path() / "scenario.json", scenario.dump());
    write_file(
        scratch.path() / "request.jsonl",
        R"({"id":1,"cmd":"claude_code_send_message","args":{"request":{"requestId":"b","messages":[{"role":"user","content":"go"}]}}})"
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
    double anchor = 0;
    for (auto _ : state) {
        anchor += anchor_seconds(scratch.path() / "lines.jsonl");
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
            state.SkipWithError("not every stream event became a chunk");
            break;
        }
        const double seconds = std::chrono::duration<double>(last - first).count();
        streaming += seconds;
        state.SetIterationTime(seconds);
    }
    // Between the first and the last chunk: starting the two processes is not counted.
    const auto runs = static_cast<double>(state.iterations());
    state.counters["events_per_s"] = (EVENT_LINES - 1) * runs / streaming;
    state.counters["anchor_per_s"] = EVENT_LINES * runs / anchor;
    state.counters["anchor_ratio"] = (streaming / (EVENT_LINES - 1)) / (anchor / EVENT_LINES);
    state.SetItemsProcessed(state.iterations() * (EVENT_LINES - 1));
}
BENCHMARK(BM_ClaudeStreamThroughInvoke)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace vellaris
