// Note extraction over a generated corpus: the extraction alone, and the
// whole read_and_extract command (file read, metadata, extraction, answer).
// bytes_per_second is the rate; the extraction alone should pass 100 MB/s.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/backend.hpp"
#include "markdown/notes/extraction.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

// Measures note extraction twice over the same 3,000 generated notes: directly on strings in
// memory, and through backend commands that read the notes from files. Both draw on corpus, which
// generates the texts on first use and keeps them for the process, and both divide the same
// corpus_bytes by their time, so their rates compare directly. The command benchmark sends one
// request at a time and waits for its answer.
constexpr int NOTE_COUNT = 3000;

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> notes = [] {
        bench::CorpusWriter writer(NOTE_COUNT);
        std::vector<std::string> out;
        out.reserve(NOTE_COUNT);
        for (int i = 0; i < NOTE_COUNT; ++i) {
            out.push_back(writer.note(i));
        }
        return out;
    }();
    return notes;
}

std::int64_t corpus_bytes() {
    std::int64_t total = 0;
    for (const std::string& note : corpus()) {
        total += static_cast<std::int64_t>(note.size());
    }
    return total;
}

void BM_ExtractNoteCorpus(benchmark::State& state) {
    const std::vector<std::string> extensions = {"canvas"};
    corpus();  // generated before the clock starts
    for (auto _ : state) {
        for (const std::string& note : corpus()) {
            benchmark::DoNotOptimize(markdown::extract_note(note, extensions));
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_ExtractNoteCorpus)->Unit(benchmark::kMillisecond);

void BM_ReadAndExtractCorpus(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "vellaris-bench-notes";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "Daily");
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < corpus().size(); ++i) {
        // Every tenth note goes into the subfolder: 10 becomes "Daily/Note 10.md" and 11 becomes
        // "Note 11.md".
        ids.push_back((i % 10 == 0 ? "Daily/Note " : "Note ") + std::to_string(i) + ".md");
        std::ofstream(folder / ids.back(), std::ios::binary) << corpus()[i];
    }
    app::BackendOptions options;
    // The backend keeps its data in the same folder as the notes, so the cleanup at the end must
    // release the backend first.
    options.data_dir = folder;
    options.workers = 2;
    options.blocking_threads = 4;
    auto backend = app::Backend::create(options);
    std::size_t failures = 0;
    for (auto _ : state) {
        for (const std::string& id : ids) {
            std::promise<bool> answered;
            // Waiting on this future before the next call keeps the promise alive for the
            // callback, which holds it by reference, and makes the rate one of sequential
            // requests.
            auto done = answered.get_future();
            JsonDocument args{
                {{"id", id}, {"baseDir", folder.native()}, {"customExtensions", json::array()}},
                {}};
            (*backend)->call("read_and_extract",
                             std::move(args),
                             "main",
                             Reply([&answered](const Result<ordered_json>& result) {
                                 // Only success or failure crosses to the waiting thread; the
                                 // answer's content is not checked.
                                 answered.set_value(result.has_value());
                             }));
            failures += done.get() ? 0 : 1;
        }
    }
    if (failures > 0) {
        // One failed note is enough to mark the run as an error, since its bytes would otherwise
        // count as processed.
        state.SkipWithError("a note read failed");
    }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
    (*backend)->runtime().wait_idle(std::chrono::seconds(10));
    // Destroys the backend before its data folder is deleted.
    backend->reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadAndExtractCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vellaris
