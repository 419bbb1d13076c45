// The workspace-wide scans, warm, on generated workspaces of 10,000 and
// 100,000 notes (the latter with --benchmark_filter=/100000), each beside its
// baseline measured in the same run on the same tree, with the ratio:
// - list_files_flat (recursive, "md") and list_display_tree_files through the
//   dispatcher in-process, beside `find ROOT -printf '%s %T@\n'` (a stat of
//   every entry); target ratio <= 1.0;
// - process_markdown_files over every note, beside extract_note alone on one
//   thread over the same texts already in memory; target ratio <= 1.0;
// - rename_tag of a tag that no note holds, beside the same find stat walk,
//   with the files it wrote counted (0 expected).

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/backend.hpp"
#include "baseline_runs.hpp"
#include "markdown/notes/extraction.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

const bench::GeneratedWorkspace& workspace_for(int notes) {
    static std::map<int, bench::GeneratedWorkspace> made;
    if (auto found = made.find(notes); found != made.end()) {
        return found->second;
    }
    const fs::path root = fs::temp_directory_path() / fmt::format("vellaris-bench-scan-{}", notes);
    bench::GeneratedWorkspace workspace = bench::write_workspace(root, notes);
    workspace.root = fs::canonical(root);
    return made.emplace(notes, std::move(workspace)).first->second;
}

double find_seconds(const fs::path& root) {
    return bench::run_seconds({"/usr/bin/find", root.string(), "-printf", "%s %T@\\n"});
}

std::unique_ptr<app::Backend> make_backend() {
    app::BackendOptions options;
    options.data_dir = fs::temp_directory_path() / "vellaris-bench-scan-data";
    fs::create_directories(options.data_dir);
    return std::move(*app::Backend::create(options));
}

// One call through the dispatcher, waited for; the answer's size in items
// (for rename_tag, the notes it changed).
std::size_t call(app::Backend& backend, const std::string& name, const json& args) {
    std::promise<Result<ordered_json>> answer;
    auto future = answer.get_future();
    backend.call(
        name, JsonDocument{args, {}}, "main", Reply([&answer](Result<ordered_json> result) {
            answer.set_value(std::move(result));
        }));
    const Result<ordered_json> result = future.get();
    if (!result) {
        throw std::runtime_error(result.error().message);
    }
    if (result->is_object() && result->contains("changed_file_ids")) {
        return (*result)["changed_file_ids"].size();
    }
    return result->is_array() && !result->empty() && (*result)[0].is_array() ? (*result)[0].size()
                                                                             : result->size();
}

void run_against_find(benchmark::State& state,
                      const std::string& name,
                      const json& args,
                      const fs::path& root) {
    auto backend = make_backend();
    find_seconds(root);
    std::size_t items = call(*backend, name, args);
    double target = 0;
    double baseline = 0;
    for (auto _ : state) {
        baseline += find_seconds(root);
        const auto start = Clock::now();
        items = call(*backend, name, args);
        const double elapsed = seconds_since(start);
        target += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(items);
    state.counters["target_ms"] = target * 1000 / runs;
    state.counters["find_ms"] = baseline * 1000 / runs;
    state.counters["ratio"] = target / baseline;
}

void BM_ListFilesFlatWarm(benchmark::State& state) {
    const auto& workspace = workspace_for(static_cast<int>(state.range(0)));
    const std::string root = workspace.root.string();
    run_against_find(state,
                     "list_files_flat",
                     {{"dir", root},
                      {"ignoredDir", json::array()},
                      {"baseDir", root},
                      {"allowedExtensions", {"md"}},
                      {"ignoreDotFolders", false},
                      {"recursive", true}},
                     workspace.root);
}

void BM_ListDisplayTreeFilesWarm(benchmark::State& state) {
    const auto& workspace = workspace_for(static_cast<int>(state.range(0)));
    run_against_find(state,
                     "list_display_tree_files",
                     {{"workspacePath", workspace.root.string()}},
                     workspace.root);
}

void BM_ProcessMarkdownFilesWarm(benchmark::State& state) {
    const auto& workspace = workspace_for(static_cast<int>(state.range(0)));
    const std::vector<std::string> texts = bench::read_workspace_notes(workspace);
    const json args = {{"fileIds", workspace.notes},
                       {"directory", workspace.root.string()},
                       {"customExtensions", json::array()}};
    auto backend = make_backend();
    call(*backend, "process_markdown_files", args);
    double target = 0;
    double baseline = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const std::string& text : texts) {
            benchmark::DoNotOptimize(markdown::extract_note(text, {}));
        }
        baseline += seconds_since(start);
        start = Clock::now();
        call(*backend, "process_markdown_files", args);
        const double elapsed = seconds_since(start);
        target += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto runs = static_cast<double>(state.iterations());
    const double megabytes = static_cast<double>(workspace.total_bytes) / 1e6;
    state.counters["target_ms"] = target * 1000 / runs;
    state.counters["extract_ms"] = baseline * 1000 / runs;
    state.counters["target_MBps"] = megabytes * runs / target;
    state.counters["extract_MBps"] = megabytes * runs / baseline;
    state.counters["ratio"] = target / baseline;
}

void BM_RenameAbsentTagWarm(benchmark::State& state) {
    const auto& workspace = workspace_for(static_cast<int>(state.range(0)));
    const json args = {{"baseDir", workspace.root.string()},
                       {"oldTag", "no-note-holds-this-tag"},
                       {"newTag", "still-absent"},
                       {"includeChildren", true},
                       {"customExtensions", json::array()}};
    // A first rename rewrites the generated notes whose tag lists hold a value
    // twice (the repeat is dropped); after it, nothing is left to change.
    auto backend = make_backend();
    state.counters["first_rename_changed"] =
        static_cast<double>(call(*backend, "rename_tag", args));
    const auto started = fs::file_time_type::clock::now();
    run_against_find(state, "rename_tag", args, workspace.root);
    // Every note read, none written: no file's modification time moved.
    std::size_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(workspace.root)) {
        if (entry.is_regular_file() && entry.last_write_time() >= started) {
            ++written;
        }
    }
    state.counters["files_written"] = static_cast<double>(written);
}

BENCHMARK(BM_ListFilesFlatWarm)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDisplayTreeFilesWarm)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessMarkdownFilesWarm)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameAbsentTagWarm)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris
