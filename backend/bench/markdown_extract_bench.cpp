// Note extraction over a generated corpus: the extraction alone, and the
// whole read_and_extract command (file read, metadata, extraction, answer).
// bytes_per_second is the rate; the extraction alone should pass 100 MB/s.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/backend.hpp"
#include "markdown/notes/extraction.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

constexpr int NOTE_COUNT = 3000;

// Deterministic: the same notes on every run and every machine.
class CorpusWriter {
public:
    std::string note(int index) {
        std::string text;
        auto out = std::back_inserter(text);
        fmt::format_to(out,
                       "---\ntitle: Note {}\ntags: [{}, {}]\ncreated: 2024-05-{:02}\n"
                       "related: \"[[Note {}]]\"\n---\n\n# {}\n\n",
                       index,
                       word(),
                       word(),
                       1 + pick(28),
                       pick(NOTE_COUNT),
                       sentence(4));
        for (int section = 0, sections = 2 + pick(4); section < sections; ++section) {
            fmt::format_to(out, "## {}\n\n{}\n\n", sentence(3), paragraph());
            switch (pick(4)) {
            case 0:
                for (int task = 0, tasks = 2 + pick(5); task < tasks; ++task) {
                    fmt::format_to(out, "- [{}] {}\n", pick(2) != 0 ? 'x' : ' ', sentence(5));
                }
                break;
            case 1:
                text += "```python\ndef f(x):\n    # not a #tag and not [[a link]]\n"
                        "    return [x for x in range(10)]\n```\n";
                break;
            case 2:
                text += "| Name | Value | Link |\n|---|---|---|\n";
                for (int row = 0, rows = 2 + pick(6); row < rows; ++row) {
                    fmt::format_to(
                        out, "| {} | {} | [[Note {}]] |\n", word(), pick(1000), pick(NOTE_COUNT));
                }
                break;
            default:
                fmt::format_to(out,
                               "> {} #{}\n![chart](https://example.org/img/{}.png)\n",
                               sentence(12),
                               word(),
                               word());
                break;
            }
            text += "\n";
        }
        return text;
    }

private:
    static constexpr std::array<std::string_view, 21> WORDS = {
        "project", "meeting", "idea",   "review", "draft",   "Über",     "déjà",
        "café",    "日本語",  "plan",   "todo",   "release", "research", "alpha",
        "notes",   "garden",  "method", "system", "value",   "reading",  "journal",
    };

    int pick(int limit) { return static_cast<int>(m_random() % static_cast<unsigned>(limit)); }

    std::string_view word() { return WORDS[static_cast<std::size_t>(pick(WORDS.size()))]; }

    std::string sentence(int words) {
        std::string out(word());
        for (int i = 1; i < words; ++i) {
            fmt::format_to(std::back_inserter(out), " {}", word());
        }
        return out;
    }

    std::string paragraph() {
        std::string text;
        auto out = std::back_inserter(text);
        for (int i = 0, words = 30 + pick(60); i < words; ++i) {
            switch (pick(40)) {
            case 0:
                fmt::format_to(out, "[[Note {}|alias]] ", pick(NOTE_COUNT));
                break;
            case 1:
                fmt::format_to(out, "#{} ", word());
                break;
            case 2:
                text += "`inline code` ";
                break;
            case 3:
                fmt::format_to(out, "[a link](https://example.org/{}) ", word());
                break;
            default:
                fmt::format_to(out, "{}{}", word(), pick(12) == 0 ? ".\n" : " ");
                break;
            }
        }
        return text;
    }

    std::mt19937 m_random{20240501};
};

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> notes = [] {
        CorpusWriter writer;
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
        ids.push_back((i % 10 == 0 ? "Daily/Note " : "Note ") + std::to_string(i) + ".md");
        std::ofstream(folder / ids.back(), std::ios::binary) << corpus()[i];
    }
    app::BackendOptions options;
    options.data_dir = folder;
    options.workers = 2;
    options.blocking_threads = 4;
    auto backend = app::Backend::create(options);
    std::size_t failures = 0;
    for (auto _ : state) {
        for (const std::string& id : ids) {
            std::promise<bool> answered;
            auto done = answered.get_future();
            JsonDocument args{
                {{"id", id}, {"baseDir", folder.native()}, {"customExtensions", json::array()}},
                {}};
            (*backend)->call("read_and_extract",
                             std::move(args),
                             "main",
                             Reply([&answered](const Result<ordered_json>& result) {
                                 answered.set_value(result.has_value());
                             }));
            failures += done.get() ? 0 : 1;
        }
    }
    if (failures > 0) {
        state.SkipWithError("a note read failed");
    }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
    (*backend)->runtime().wait_idle(std::chrono::seconds(10));
    backend->reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadAndExtractCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vellaris
