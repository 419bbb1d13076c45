// fetch_references over generated workspaces of 10,000 and 100,000 notes,
// warm, beside ripgrep on one thread looking for the target's title as a
// whole word ignoring case in the same files, measured in the same run.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "markdown/references/references.hpp"
#include "workspace/references/collect_references.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::markdown {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One generated workspace per size, written once per run. The generator puts
// a few notes in ".templates"; they move to a plain folder so that both tools
// read exactly the same notes.
class ReferencesWorkspace {
public:
    explicit ReferencesWorkspace(int notes) {
        std::random_device device;
        m_base = fs::temp_directory_path() / fmt::format("vellaris-references-bench-{}", device());
        const bench::GeneratedWorkspace written = bench::write_workspace(m_base, notes);
        m_bytes = written.total_bytes;
        if (fs::exists(m_base / ".templates")) {
            fs::rename(m_base / ".templates", m_base / "Templates");
        }
        // A note at the top, so that the generated "[[Note N]]" links name it.
        for (const std::string& note : written.notes) {
            if (note.find('/') == std::string::npos) {
                m_target = note;
                break;
            }
        }
        const fs::path target(m_target);
        m_title = target.stem().string();
    }
    ~ReferencesWorkspace() {
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }
    ReferencesWorkspace(const ReferencesWorkspace&) = delete;
    ReferencesWorkspace& operator=(const ReferencesWorkspace&) = delete;

    const fs::path& root() const { return m_base; }
    const std::string& target() const { return m_target; }
    const std::string& title() const { return m_title; }
    std::int64_t bytes() const { return m_bytes; }

private:
    fs::path m_base;
    std::string m_target;
    std::string m_title;
    std::int64_t m_bytes = 0;
};

ReferencesWorkspace& workspace(int notes) {
    static std::map<int, std::unique_ptr<ReferencesWorkspace>> workspaces;
    auto& slot = workspaces[notes];
    if (!slot) {
        workspaces.clear();  // one on disk at a time
        workspaces[notes] = std::make_unique<ReferencesWorkspace>(notes);
        return *workspaces[notes];
    }
    return *slot;
}

void BM_FetchReferencesVsRipgrep(benchmark::State& state) {
    const int notes = static_cast<int>(state.range(0));
    const ReferencesWorkspace& ws = workspace(notes);
    const double rg = bench::best_command_seconds(
        fmt::format("rg -j1 -i -w -n --hidden --no-ignore -L -g '*.md' -F {} {} >/dev/null 2>&1",
                    bench::shell_quoted(ws.title()),
                    bench::shell_quoted(ws.root().string())));
    const ReferenceQuery query = make_reference_query(ws.target(), ws.title(), {});
    std::size_t hits = 0;
    const auto run = [&] {
        const ReferencesResult result = workspace::collect_references(ws.root(), query);
        hits = result.linked_hits + result.mention_hits;
        benchmark::DoNotOptimize(to_json(result).dump().size());
    };
    run();  // warm
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        run();
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["ms"] = ours * 1000;
    state.counters["rg_ms"] = rg * 1000;
    state.counters["ratio"] = ours / rg;
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["MB"] = static_cast<double>(ws.bytes()) / 1e6;
}
BENCHMARK(BM_FetchReferencesVsRipgrep)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vellaris::markdown
