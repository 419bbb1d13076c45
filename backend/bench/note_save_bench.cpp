// The note save end to end through the dispatcher, a 10 KB note checked
// against the content the editor read: aim under 1 ms with the workspace on
// /dev/shm (fdatasync costs nothing there, so this is the CPU and thread
// hand-off cost), and the same save on disk, where fdatasync dominates.
// Beside each, measured in the same run on the same file: the work a save
// cannot avoid, the in-place write alone (open, overwrite_in_place, close)
// plus the note's extraction alone; `ratio` is the save over that.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include <fcntl.h>

#include "app/backend.hpp"
#include "baseline_runs.hpp"
#include "lib/file_io.hpp"
#include "markdown/notes/extraction.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// A generated note grown by sections to about 10 KB.
std::string ten_kilobyte_note() {
    bench::CorpusWriter writer(1000);
    std::string text;
    for (int sections = 0; text.size() < 10 * 1024; ++sections) {
        text = writer.note_with_sections(7, sections);
    }
    return text;
}

bool call(app::Backend& backend, const std::string& name, const json& args) {
    std::promise<bool> answer;
    backend.call(
        name, JsonDocument{args, {}}, "main", Reply([&answer](const Result<ordered_json>& result) {
            answer.set_value(result.has_value());
        }));
    return answer.get_future().get();
}

bool write_alone(const fs::path& file, const std::string& text) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.valid() && overwrite_in_place(fd.get(), text) && fd.close();
}

void save_note(benchmark::State& state, const fs::path& base) {
    bench::ScratchFolder data(fs::temp_directory_path());
    bench::ScratchFolder work(base);
    app::BackendOptions options;
    options.data_dir = data.path();
    auto backend = std::move(*app::Backend::create(options));
    const std::string text = ten_kilobyte_note();
    const fs::path file = work.path() / "note.md";
    std::ofstream(file, std::ios::binary) << text;
    const json args = {{"baseDir", work.path().string()},
                       {"id", "note.md"},
                       {"markdown", text},
                       {"customExtensions", json::array()},
                       {"expectedCurrentContent", text}};
    double save = 0;
    double write = 0;
    double extract = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!write_alone(file, text)) {
            state.SkipWithError("the bare write failed");
            return;
        }
        write += seconds_since(start);
        start = Clock::now();
        benchmark::DoNotOptimize(markdown::extract_note(text, {}));
        extract += seconds_since(start);
        start = Clock::now();
        if (!call(*backend, "save_and_extract", args)) {
            state.SkipWithError("the save failed");
            return;
        }
        const double elapsed = seconds_since(start);
        save += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["note_bytes"] = static_cast<double>(text.size());
    state.counters["save_us"] = save * 1e6 / runs;
    state.counters["write_us"] = write * 1e6 / runs;
    state.counters["extract_us"] = extract * 1e6 / runs;
    state.counters["ratio"] = save / (write + extract);
}

void BM_SaveNoteOnShm(benchmark::State& state) {
    save_note(state, "/dev/shm");
}
BENCHMARK(BM_SaveNoteOnShm)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SaveNoteOnDisk(benchmark::State& state) {
    save_note(state, fs::temp_directory_path());
}
BENCHMARK(BM_SaveNoteOnDisk)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellaris
