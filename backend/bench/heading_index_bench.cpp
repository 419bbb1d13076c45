// The heading index on generated workspaces, each figure beside a baseline
// measured in the same run on the same files and the same storage:
// - cold sync (fresh database) against "parse + row inserts": extraction of
//   the same texts already in memory on one thread, plus the same rows in the
//   same per-note transactions into a fresh database (target: ratio <= 1.0);
// - resync of the unchanged workspace against `find ROOT -type f -printf
//   '%s %T@\n'` (target: ratio <= 1.0, with 0 notes read and 0 rows written);
// - the resync after one note changed (reported);
// each on /dev/shm (the CPU cost, where the targets hold) and on disk (every
// note its own committed transaction; reported without a target). The
// 100,000-note workspaces run with --benchmark_filter=/100000/.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "markdown/notes/headings.hpp"
#include "sqlite/database.hpp"
#include "sqlite/headings/heading_index.hpp"
#include "sqlite/headings/heading_sync.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// Times a cold sync, an unchanged resync and a one-note resync of the heading index over generated
// workspaces, then a single extraction of one awkward note. The sync benchmarks share the
// workspaces cached by workspace_for, while each opens its own database file through
// fresh_database and registers the root in it before the first sync. Setup and baseline work
// happen outside the span between Clock::now and seconds_since, and that span alone goes to
// SetIterationTime. Counters hold averages over the iterations, except the note and row counts,
// which come from the last sync.
constexpr const char* WORKSPACE_ID = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The values travel as the second benchmark argument and come back through state.range(1), so a
// run on disk is listed with disk:1.
enum Storage { Memory = 0, Disk = 1 };

fs::path storage_base(int storage) {
    // Disk means whatever filesystem holds the temporary directory; on a machine that mounts it in
    // memory, the disk figures are memory figures too.
    return storage == Memory ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// One generated workspace per size and storage, written once per run.
const bench::GeneratedWorkspace& workspace_for(int notes, int storage) {
    // Entries in a std::map stay where they are when others are added, so the references handed
    // out remain valid while later sizes are generated.
    static std::map<std::pair<int, int>, bench::GeneratedWorkspace> made;
    const auto key = std::pair{notes, storage};
    if (auto found = made.find(key); found != made.end()) {
        return found->second;
    }
    // The name carries only the note count, as the base folder already separates the storages:
    // 10,000 notes in memory go to /dev/shm/vellaris-bench-headings-10000.
    const fs::path root = storage_base(storage) / fmt::format("vellaris-bench-headings-{}", notes);
    auto workspace = bench::write_workspace(root, notes);
    // Resolving links needs an existing path, so this follows the writing. Registration and sync
    // both take their root from here and therefore agree on its spelling.
    workspace.root = fs::canonical(root);
    return made.emplace(key, std::move(workspace)).first->second;
}

// A fresh database file beside the workspace, on the same storage.
sqlite::Connection fresh_database(int storage, const std::string& name) {
    const fs::path folder = storage_base(storage) / "vellaris-bench-headings-data";
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".sqlite");
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes,
    // and a log left by an earlier run must not meet a new file. Removing a file that is absent is
    // no error, so the first run passes too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(file.native() + suffix);
    }
    auto connection = sqlite::open_app_database(file);
    if (!connection) {
        throw std::runtime_error(connection.error().message);
    }
    return std::move(*connection);
}

// Ties the root to WORKSPACE_ID in one database. A fresh file knows no workspace, so the
// benchmarks do this before preparing a row writer or syncing.
void register_workspace(sqlite::Connection& connection, const fs::path& root) {
    auto registered = sqlite::register_heading_workspace(connection, WORKSPACE_ID, root.string());
    if (!registered) {
        throw std::runtime_error(registered.error().message);
    }
}

// Turns a failed sync into an exception that no function here catches, so a broken run stops
// instead of reporting a time. The counts are returned only after success.
sqlite::SyncCounts sync(sqlite::Connection& connection, const fs::path& root) {
    sqlite::SyncCounts counts;
    auto synced =
        sqlite::sync_workspace_heading_index(connection, WORKSPACE_ID, root, std::nullopt, &counts);
    if (!synced) {
        throw std::runtime_error(synced.error().message);
    }
    return counts;
}

struct BaselineTimes {
    double parse = 0;
    double insert = 0;
};

// Extraction on one thread over texts in memory, then the same rows in the
// same per-note transactions into a fresh database.
BaselineTimes parse_and_insert_seconds(const bench::GeneratedWorkspace& workspace, int storage) {
    // Reading happens before the clock starts, so the baseline is spared the file access that the
    // measured sync has to pay for. The insert loop pairs texts[i] with workspace.notes[i], which
    // relies on both having the same order.
    const std::vector<std::string> texts = bench::read_workspace_notes(workspace);
    auto connection = fresh_database(storage, "baseline");
    register_workspace(connection, workspace.root);
    auto writer = sqlite::NoteRowWriter::prepare(connection, WORKSPACE_ID);
    if (!writer) {
        throw std::runtime_error(writer.error().message);
    }
    BaselineTimes times;
    auto start = Clock::now();
    std::vector<std::vector<markdown::NoteHeading>> headings;
    // Reserved so that growing the outer vector does not add moves to the parse time.
    headings.reserve(texts.size());
    for (const std::string& text : texts) {
        headings.push_back(markdown::extract_note_headings(text));
    }
    times.parse = seconds_since(start);
    start = Clock::now();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // One stamp serves for every note: this database is dropped when the function returns, and
        // no sync here compares its stamps with the files.
        auto written = writer->write(workspace.notes[i], sqlite::NoteStamp{1, 2, 3}, headings[i]);
        if (!written) {
            throw std::runtime_error(written.error().message);
        }
    }
    times.insert = seconds_since(start);
    return times;
}

// The doubled backslash passes a backslash and an n to find, whose -printf turns them into the
// line end itself.
double find_seconds(const fs::path& root) {
    return bench::run_seconds(
        {"/usr/bin/find", root.string(), "-type", "f", "-printf", "%s %T@\\n"});
}

// Takes seconds and reports milliseconds. A target of 0.8 s against a baseline of 1.0 s gives 800,
// 1000 and a ratio of 0.8; below 1 the sync is the faster side.
void report(benchmark::State& state, double target, double baseline) {
    state.counters["target_ms"] = target * 1000;
    state.counters["baseline_ms"] = baseline * 1000;
    state.counters["ratio"] = target / baseline;
}

void BM_HeadingColdSync(benchmark::State& state) {
    const auto notes = static_cast<int>(state.range(0));
    const auto storage = static_cast<int>(state.range(1));
    const auto& workspace = workspace_for(notes, storage);
    double target = 0;
    BaselineTimes baseline;
    sqlite::SyncCounts counts;
    for (auto _ : state) {
        // The baseline is measured again in each iteration, next to the sync it is compared with,
        // so a slow spell of the machine is more likely to touch both.
        const BaselineTimes times = parse_and_insert_seconds(workspace, storage);
        baseline.parse += times.parse;
        baseline.insert += times.insert;
        // A new file per iteration keeps the sync cold; with the previous one, the second
        // iteration would find the notes already indexed.
        auto connection = fresh_database(storage, "cold");
        register_workspace(connection, workspace.root);
        const auto start = Clock::now();
        counts = sync(connection, workspace.root);
        const double elapsed = seconds_since(start);
        target += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto runs = static_cast<double>(state.iterations());
    // Sums become means here: with two runs of 0.3 s parsing and 0.5 s inserting each, the
    // baseline is 1.6 / 2 = 0.8 s.
    report(state, target / runs, (baseline.parse + baseline.insert) / runs);
    state.counters["parse_ms"] = baseline.parse * 1000 / runs;
    state.counters["insert_ms"] = baseline.insert * 1000 / runs;
    state.counters["notes_read"] = static_cast<double>(counts.notes_read);
    state.counters["rows_written"] = static_cast<double>(counts.rows_written);
    state.SetBytesProcessed(state.iterations() * workspace.total_bytes);
}

void BM_HeadingResyncUnchanged(benchmark::State& state) {
    const auto notes = static_cast<int>(state.range(0));
    const auto storage = static_cast<int>(state.range(1));
    const auto& workspace = workspace_for(notes, storage);
    auto connection = fresh_database(storage, "resync");
    register_workspace(connection, workspace.root);
    // Fills the index before the loop; without it the first timed iteration would be a cold sync.
    sync(connection, workspace.root);
    double target = 0;
    double baseline = 0;
    sqlite::SyncCounts counts;
    for (auto _ : state) {
        baseline += find_seconds(workspace.root);
        const auto start = Clock::now();
        counts = sync(connection, workspace.root);
        const double elapsed = seconds_since(start);
        target += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto runs = static_cast<double>(state.iterations());
    report(state, target / runs, baseline / runs);
    state.counters["notes_read"] = static_cast<double>(counts.notes_read);
    state.counters["rows_written"] = static_cast<double>(counts.rows_written);
}

void BM_HeadingResyncOneChanged(benchmark::State& state) {
    const auto notes = static_cast<int>(state.range(0));
    const auto storage = static_cast<int>(state.range(1));
    const auto& workspace = workspace_for(notes, storage);
    auto connection = fresh_database(storage, "changed");
    register_workspace(connection, workspace.root);
    sync(connection, workspace.root);
    // The middle note, index 5000 of 10,000.
    const fs::path changed = workspace.root / workspace.notes[workspace.notes.size() / 2];
    // A workspace description with a single note makes the reader load just that file. The text is
    // kept for building each round's version and for the final restore.
    const std::string original =
        bench::read_workspace_notes(
            {workspace.root, {workspace.notes[workspace.notes.size() / 2]}, 0})
            .front();
    double target = 0;
    sqlite::SyncCounts counts;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts from the original, so the note does not grow. Rounds 1 to 5 have texts
        // of equal length, so from the second round on the size alone does not reveal the change.
        // The temporary stream closes at the end of this statement, which puts the text in the
        // file before the sync looks.
        std::ofstream(changed, std::ios::binary) << original << "\n## Changed " << ++round << "\n";
        state.ResumeTiming();
        const auto start = Clock::now();
        counts = sync(connection, workspace.root);
        const double elapsed = seconds_since(start);
        target += elapsed;
        state.SetIterationTime(elapsed);
    }
    // The workspace is cached for the whole process, so the note gets its original text back for
    // benchmarks that run later.
    std::ofstream(changed, std::ios::binary) << original;
    state.counters["target_ms"] = target * 1000 / static_cast<double>(state.iterations());
    state.counters["notes_read"] = static_cast<double>(counts.notes_read);
    state.counters["rows_written"] = static_cast<double>(counts.rows_written);
}

// Two sizes times two storages give four runs per benchmark. The order within Args must match
// range(0) for notes and range(1) for storage.
void workspace_arguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"notes", "disk"});
    for (const int notes : {10000, 100000}) {
        for (const int storage : {Memory, Disk}) {
            bench->Args({notes, storage});
        }
    }
    bench->UseManualTime()->Unit(benchmark::kMillisecond);
}

// A fixed count keeps the library from choosing its own, which it would base on the manual time
// and not on the far longer setup around it.
BENCHMARK(BM_HeadingColdSync)->Apply(workspace_arguments)->Iterations(2);
BENCHMARK(BM_HeadingResyncUnchanged)->Apply(workspace_arguments)->Iterations(5);
BENCHMARK(BM_HeadingResyncOneChanged)->Apply(workspace_arguments)->Iterations(5);

// md4c 0.4.8 takes quadratic time on some inputs; this keeps the cost visible.
void BM_HeadingAdversarialNote(benchmark::State& state) {
    std::string note;
    // Each pass adds four bytes, so 262,144 passes end at exactly 1 MiB.
    while (note.size() < 1024 * 1024) {
        note += "]("
                "["
                "\n";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(markdown::extract_note_headings(note));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(note.size()));
}
BENCHMARK(BM_HeadingAdversarialNote)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vellaris
