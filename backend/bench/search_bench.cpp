// Full-text search over a generated workspace, each figure beside its
// baseline measured in the same run on the same files:
// - the file road against ripgrep on one thread (literal word ignoring case,
//   and a regular expression);
// - the index road after a sync, against the file road;
// - the sync of an unchanged workspace against find's walk with stat, with
//   the notes read and rows written counted (both must be 0);
// - a one-note change sync and get_indexed_content_stats for one path;
// - ripgrep on every core, for information.
// VELLARIS_SEARCH_BENCH_NOTES sets the workspace size (default 10000).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "markdown/search/query.hpp"
#include "sqlite/database.hpp"
#include "sqlite/search/index.hpp"
#include "sqlite/search/search_job.hpp"
#include "sqlite/search/stored_documents.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite::search {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times text search, index syncs and a stats lookup over one generated workspace that all the
// benchmarks share. Each benchmark has the workspace written if it is not there yet, brings the
// index up to date where it needs one, takes its baseline, and hands the work to measure, which
// turns the mean time into counters. The searches go through search_once, which builds a fresh job
// per call, so preparing the job is part of the time. Files and database outlive each benchmark,
// so a change made by one is there for those that run after it.
constexpr std::string_view WORKSPACE_ID = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view WORD = "garden";
constexpr std::string_view REGEX = R"(\bre\w+ing\b)";

// Unset gives 10000, and text that does not start with a number gives 0. The variable is read
// again on each call, so it must not change during a run or the "notes" counter would disagree
// with the files written.
std::size_t note_count() {
    const char* configured = std::getenv("VELLARIS_SEARCH_BENCH_NOTES");
    return configured != nullptr ? std::strtoul(configured, nullptr, 10) : 10000;
}

// The shared generated workspace, written once per run.
class BenchWorkspace {
public:
    BenchWorkspace() {
        std::random_device device;
        m_base = fs::temp_directory_path() / fmt::format("vellaris-search-bench-{}", device());
        // The database gets a folder beside the notes, not among them, so it stays out of the tree
        // that is searched, synced and walked by find. This call also creates m_base.
        fs::create_directories(data());
        m_bytes = bench::write_workspace(root(), static_cast<int>(note_count())).total_bytes;
    }
    ~BenchWorkspace() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }
    BenchWorkspace(const BenchWorkspace&) = delete;
    BenchWorkspace& operator=(const BenchWorkspace&) = delete;

    fs::path root() const { return m_base / "workspace"; }
    fs::path data() const { return m_base / "data"; }
    fs::path database() const { return data() / "vellaris.sqlite"; }
    std::int64_t bytes() const { return m_bytes; }

private:
    fs::path m_base;
    std::int64_t m_bytes = 0;
};

BenchWorkspace& workspace() {
    // Built on the first call and removed at program exit. The benchmarks call this before they
    // measure, which keeps the writing of the notes out of the figures.
    static BenchWorkspace instance;
    return instance;
}

SearchWorkers& workers() {
    // Shared by searches and syncs alike, so its construction is paid once, in an untimed call,
    // and not per iteration.
    static SearchWorkers instance;
    return instance;
}

std::string rg_command(bool one_thread, bool literal) {
    // The flags widen ripgrep's reach to hidden, ignored and symlinked notes. For (true, true) the
    // command starts "rg -j1 -n -i" and passes WORD after -F; for (true, false) both -i and -F go,
    // leaving a case-sensitive regular expression.
    return fmt::format("rg {}-n {}--hidden --no-ignore -L -g '*.md' {} {} >/dev/null 2>&1",
                       one_thread ? "-j1 " : "",
                       literal ? "-i " : "",
                       literal ? "-F " + bench::shell_quoted(std::string(WORD))
                               : bench::shell_quoted(std::string(REGEX)),
                       bench::shell_quoted(workspace().root()));
}

markdown::search::TextSearchJob make_job(bool literal, bool indexed) {
    markdown::search::TextSearchRequest request;
    request.root_dir = workspace().root();
    request.query = literal ? std::string(WORD) : std::string(REGEX);
    // Mirrors rg_command: the literal word ignores case as -i does, and the expression keeps it.
    // Changing one side alone would make the two searches look for different things.
    request.case_sensitive = !literal;
    request.use_regex = !literal;
    // The index context is the one difference between the two roads; without it the request names
    // no database.
    if (indexed) {
        request.index_context =
            markdown::search::SearchIndexContext{workspace().database(), std::string(WORKSPACE_ID)};
    }
    auto job = markdown::search::prepare_text_search(std::move(request));
    return std::move(**job);
}

// Runs `work` per iteration, timing it, and reports it beside `baseline_seconds`.
template <class Work>
void measure(benchmark::State& state, double baseline_seconds, Work work) {
    // This extra call means that work with side effects runs once more than the iteration count.
    work();  // warm
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        work();
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Mean seconds per timed call. With a total of 0.5 over 5 iterations and a baseline of 0.2,
    // this is 0.1, so "ms" is 100 and "ratio" 0.5; below 1 means faster than the baseline.
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["ms"] = ours * 1000;
    state.counters["baseline_ms"] = baseline_seconds * 1000;
    state.counters["ratio"] = ours / baseline_seconds;
    state.counters["notes"] = static_cast<double>(note_count());
    state.counters["MB"] = static_cast<double>(workspace().bytes()) / 1e6;
}

// The search job alone, or with the JSON answer the command sends.
std::size_t search_once(bool literal, bool indexed, bool encode = false) {
    // A failed search aborts the whole program, as there is no benchmark state here to report it
    // to and a figure for it would mean nothing.
    auto found = run_search_job(make_job(literal, indexed), workers());
    if (!found) {
        std::fprintf(stderr, "search failed: %s\n", found.error().message.c_str());
        std::abort();
    }
    // The result is then the length of the JSON text in bytes, otherwise the number of entries
    // found.
    if (encode) {
        return dump_json(markdown::search::to_json(*found)).size();
    }
    return found->size();
}

void sync_index() {
    auto connection = open_app_database(workspace().database());
    // The callback answers true to whatever it is asked. Callers run this untimed, so that the
    // index matches the files before they measure.
    auto synced = sync_search_index(*connection,
                                    workers(),
                                    std::string(WORKSPACE_ID),
                                    workspace().root().native(),
                                    [](std::string_view) { return true; });
    if (!synced) {
        std::fprintf(stderr, "sync failed: %s\n", synced.error().message.c_str());
        std::abort();
    }
}

void BM_FileRoadLiteralVsRipgrep(benchmark::State& state) {
    workspace();
    const double rg = bench::best_command_seconds(rg_command(true, true));
    measure(state, rg, [] { benchmark::DoNotOptimize(search_once(true, false)); });
}
BENCHMARK(BM_FileRoadLiteralVsRipgrep)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole command's work: the same search and its JSON answer (up to ten
// marked snippets per note), which ripgrep's line output does not compare to.
void BM_FileRoadLiteralWithAnswerVsRipgrep(benchmark::State& state) {
    workspace();
    const double rg = bench::best_command_seconds(rg_command(true, true));
    std::size_t bytes = 0;
    measure(state, rg, [&] { bytes = search_once(true, false, true); });
    state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FileRoadLiteralWithAnswerVsRipgrep)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FileRoadRegexVsRipgrep(benchmark::State& state) {
    workspace();
    const double rg = bench::best_command_seconds(rg_command(true, false));
    measure(state, rg, [] { benchmark::DoNotOptimize(search_once(false, false)); });
}
BENCHMARK(BM_FileRoadRegexVsRipgrep)->Unit(benchmark::kMillisecond)->Iterations(5);

// The file road's own time, measured the same way, is the baseline.
template <bool LITERAL>
void BM_IndexRoadVsFileRoad(benchmark::State& state) {
    workspace();
    sync_index();
    // An untimed first pass, as in measure, so that the mean of the next three calls is a warm
    // figure too.
    search_once(LITERAL, false);
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        search_once(LITERAL, false);
    }
    const double files = std::chrono::duration<double>(Clock::now() - start).count() / 3;
    measure(state, files, [] { benchmark::DoNotOptimize(search_once(LITERAL, true)); });
}
BENCHMARK(BM_IndexRoadVsFileRoad<true>)
    ->Name("BM_IndexRoadLiteralVsFileRoad")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_IndexRoadVsFileRoad<false>)
    ->Name("BM_IndexRoadRegexVsFileRoad")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_UnchangedSyncVsFind(benchmark::State& state) {
    workspace();
    sync_index();
    // Printing size and modification time makes find stat each file, not just list names.
    const double find =
        bench::best_command_seconds(fmt::format("find -L {} -type f -printf '%s %T@\\n' >/dev/null",
                                                bench::shell_quoted(workspace().root())));
    SyncCounts counts;
    measure(state, find, [&] {
        auto connection = open_app_database(workspace().database());
        auto synced = sync_search_index(*connection,
                                        workers(),
                                        std::string(WORKSPACE_ID),
                                        workspace().root().native(),
                                        [](std::string_view) { return true; });
        // Overwritten by each call, so the counters below describe the last sync.
        counts = *synced;
    });
    state.counters["notes_read"] = static_cast<double>(counts.notes_read);
    state.counters["rows_written"] = static_cast<double>(counts.rows_written);
}
BENCHMARK(BM_UnchangedSyncVsFind)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OneNoteChangeSync(benchmark::State& state) {
    workspace();
    sync_index();
    int round = 0;
    SyncCounts counts;
    // There is no baseline here; the 1 only fills the parameter, and the two counters derived from
    // it are erased below.
    measure(state, 1, [&] {
        // The rising number makes the text new each time: 1 in the warm call, then 2 to 6 in the
        // timed ones. All six texts are 10 bytes long, so size alone does not tell one round from
        // the next. The stream closes with the statement, before the sync reads the note, and the
        // write is part of the time.
        std::ofstream(workspace().root() / "Note 0.md", std::ios::binary)
            << "changed " << ++round << "\n";
        auto connection = open_app_database(workspace().database());
        auto synced = sync_search_index(*connection,
                                        workers(),
                                        std::string(WORKSPACE_ID),
                                        workspace().root().native(),
                                        [](std::string_view) { return true; });
        counts = *synced;
    });
    state.counters.erase("baseline_ms");
    state.counters.erase("ratio");
    state.counters["notes_read"] = static_cast<double>(counts.notes_read);
    state.counters["rows_written"] = static_cast<double>(counts.rows_written);
}
BENCHMARK(BM_OneNoteChangeSync)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ContentStatsOnePath(benchmark::State& state) {
    workspace();
    sync_index();
    measure(state, 1, [] {
        // Takes the database path, not a connection, and names the note relative to the workspace
        // root.
        auto stats = get_indexed_content_stats(workspace().database(),
                                               std::string(WORKSPACE_ID),
                                               workspace().root().native(),
                                               {"Note 1.md"});
        benchmark::DoNotOptimize(stats->size());
    });
    state.counters.erase("baseline_ms");
    state.counters.erase("ratio");
}
BENCHMARK(BM_ContentStatsOnePath)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_RipgrepAllCores(benchmark::State& state) {
    workspace();
    const double one = bench::best_command_seconds(rg_command(true, true));
    // The baseline is ripgrep on one thread, so the ratio shows what the further threads gain.
    measure(state, one, [] {
        // A negative result means the child process could not be created or waited for; the
        // command's own exit code does not stop the run.
        if (std::system(rg_command(false, true).c_str()) < 0) {
            std::abort();
        }
    });
}
BENCHMARK(BM_RipgrepAllCores)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vellaris::sqlite::search
