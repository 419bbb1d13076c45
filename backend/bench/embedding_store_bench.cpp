// The embedding store's maintenance reads on a generated store of 10,000
// notes with 3 chunks each and 384-float vectors, each against the same
// SQL run bare on that file in the same run: stale-file detection for every
// note (target: at most 2x its four SELECTs) and the status listing (target:
// at most 1.5x its SELECT). Both sides include what a command pays: ours a
// borrow and the schema check, which commits its version row.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "lib/diagnostics.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/listings.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/embeddings/store/stale_files.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite::embeddings {
namespace {

// The sizes set the load: 10,000 notes times 3 chunks gives 30,000 chunk rows and as many vectors,
// or 11,520,000 generated floats. NOTES is also the row count the status listing must return.
constexpr int NOTES = 10000;
constexpr int CHUNKS = 3;
constexpr int DIMENSION = 384;
// Each side is run this many times inside a single benchmark iteration, which is why the two
// comparisons below are registered with Iterations(1).
constexpr int ROUNDS = 15;

// Owns a temporary folder with one database file, filled once and then shared by the three
// benchmarks. A failure during set-up does not throw but leaves ready() false, so callers must
// check it before using the file.
class GeneratedStore {
public:
    GeneratedStore() {
        std::random_device random;
        // The random suffix keeps two runs at the same time from filling the same database file.
        m_folder = std::filesystem::temp_directory_path() /
                   ("vellaris-embedding-bench-" + std::to_string(random()));
        std::filesystem::create_directories(m_folder);
        // The schema lines of every borrow would swamp the report.
        m_null = std::fopen("/dev/null", "we");
        // Redirected before the first initialize_database call, so the lines of the set-up are
        // kept out of the report too.
        send_output_diagnostics_to(m_null);
        register_vector_extension();
        auto connection = Connection::open(path());
        // The tables must exist before fill inserts into them, and the vector table is made for
        // exactly DIMENSION floats. Returning here leaves m_ready false.
        if (!connection || !initialize_database(*connection) ||
            !ensure_vector_table(*connection, DIMENSION)) {
            return;
        }
        m_ready = fill(*connection);
        // Describes the same notes as fill writes, path for path and with the same modification
        // time of 100. If the two drift apart, the stale check finds work and the benchmark
        // reports an error. Note 123 is folder23/note123.md in both places.
        for (int i = 0; i < NOTES; ++i) {
            m_files.push_back(FileTimestamp{fmt::format("folder{}/note{}.md", i % 50, i), 100});
        }
    }
    ~GeneratedStore() {
        // With the error code overload, a removal that fails does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    GeneratedStore(const GeneratedStore&) = delete;
    GeneratedStore& operator=(const GeneratedStore&) = delete;

    std::filesystem::path path() const { return m_folder / "vellaris.sqlite"; }
    bool ready() const { return m_ready; }
    const std::vector<FileTimestamp>& files() const { return m_files; }

private:
    static bool fill(Connection& connection) {
        // The fixed seed yields the same sequence of vectors on every run, so results can be
        // compared between runs.
        std::mt19937 generator(7);
        std::uniform_real_distribution<float> component(-1, 1);
        // One transaction spans all the inserts; committing each of the many thousand rows by
        // itself would make the set-up far slower.
        if (!connection.execute("BEGIN")) {
            return false;
        }
        for (int note = 0; note < NOTES; ++note) {
            // Pads the note number to 64 hex digits, so note 255 becomes 62 zeros followed by ff.
            // Each note gets its own hash, and therefore its own content and chunk rows.
            const std::string hash = fmt::format("{:064x}", note);
            const std::string path = fmt::format("folder{}/note{}.md", note % 50, note);
            // The document insert names no active column, so the table's default applies, and the
            // bare SELECTs with active = 1 depend on it.
            bool ok = connection.run("INSERT INTO embedding_content VALUES ('ws', ?, ?, 1)",
                                     hash,
                                     std::string(400, 'x')) &&
                      connection.run("INSERT INTO embedding_documents (workspace_id, path, title, "
                                     "hash, created_at, modified_at) VALUES ('ws', ?, 'Title', ?, "
                                     "10, 100)",
                                     path,
                                     hash);
            for (std::int64_t seq = 0; ok && seq < CHUNKS; ++seq) {
                // The vector is bound as text, a bracketed list of 384 numbers with a comma before
                // each but the first.
                std::string vector = "[";
                for (int i = 0; i < DIMENSION; ++i) {
                    vector += fmt::format("{}{}", i == 0 ? "" : ",", component(generator));
                }
                vector += "]";
                // The three rows of a chunk share its hash and seq; the vector table joins them
                // into one id, ws:<hash>_2 for the third chunk. 'model' and 4 must match what the
                // stale check passes, and the literal 384 repeats DIMENSION.
                ok = connection.run("INSERT INTO embedding_content_chunks VALUES ('ws', ?, ?, 0, "
                                    "NULL, 'chunk')",
                                    hash,
                                    seq) &&
                     connection.run("INSERT INTO embedding_content_vectors VALUES ('ws', ?, ?, 0, "
                                    "'model', 4, 384, 1)",
                                    hash,
                                    seq) &&
                     connection.run("INSERT INTO embedding_vectors_vec (embedding_id, "
                                    "workspace_id, embedding) VALUES (?, 'ws', ?)",
                                    fmt::format("ws:{}_{}", hash, seq),
                                    vector);
            }
            if (!ok) {
                return false;
            }
        }
        // The store counts as ready only once the commit has succeeded.
        return connection.execute("COMMIT").has_value();
    }

    std::filesystem::path m_folder;
    std::FILE* m_null = nullptr;
    bool m_ready = false;
    std::vector<FileTimestamp> m_files;
};

// Built on the first call, which each benchmark makes before its timed loop, and destroyed at
// process exit.
GeneratedStore& generated_store() {
    static GeneratedStore store;
    return store;
}

/// Steps a query to its end, touching every column of every row.
std::int64_t read_all(Connection& connection, std::string_view sql) {
    auto statement = connection.query(sql, std::string_view("ws"));
    std::int64_t cells = 0;
    // A failed query or step ends the loop just like the last row does, so errors show only as a
    // lower count.
    while (statement && statement->step().value_or(false)) {
        for (int column = 0; column < 4; ++column) {
            cells += statement->text_view(column).has_value() ? 1 : 0;
        }
    }
    return cells;
}

void BM_StaleCheckOfEveryNote(benchmark::State& state) {
    GeneratedStore& store = generated_store();
    if (!store.ready()) {
        state.SkipWithError("the generated store could not be made");
        return;
    }
    // Opened once outside the timing, whereas our side borrows a connection in every round.
    auto bare = Connection::open(store.path());
    for (auto _ : state) {
        const double bare_ms = bench::best_of_ms(ROUNDS, [&](int /*round*/) {
            benchmark::DoNotOptimize(
                read_all(*bare,
                         "SELECT path, hash, modified_at, embedding_error FROM "
                         "embedding_documents WHERE workspace_id = ? AND active = 1"));
            benchmark::DoNotOptimize(read_all(
                *bare, "SELECT hash, seq FROM embedding_content_chunks WHERE workspace_id = ?"));
            benchmark::DoNotOptimize(
                read_all(*bare,
                         "SELECT hash, seq FROM embedding_content_vectors WHERE "
                         "workspace_id = ?1 AND model = 'model' AND "
                         "chunker_version = 4"));
            benchmark::DoNotOptimize(read_all(
                *bare, "SELECT embedding_id FROM embedding_vectors_vec WHERE workspace_id = ?"));
        });
        std::size_t stale = 0;
        const double ours_ms = bench::best_of_ms(ROUNDS, [&](int /*round*/) {
            auto connection = get_pool(store.path());
            if (connection && initialize_database(**connection)) {
                auto found = find_stale_files(**connection, "ws", store.files(), "model", 4);
                // A failed search counts as all notes stale, so it trips the check below instead
                // of passing as a fast run.
                stale = found ? found->size() : NOTES;
            }
        });
        if (stale != 0) {
            state.SkipWithError("the generated notes should all be up to date");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
// Manual time, because the loop body runs both sides and its wall time would mix them.
BENCHMARK(BM_StaleCheckOfEveryNote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StatusListing(benchmark::State& state) {
    GeneratedStore& store = generated_store();
    if (!store.ready()) {
        state.SkipWithError("the generated store could not be made");
        return;
    }
    auto bare = Connection::open(store.path());
    for (auto _ : state) {
        const double bare_ms = bench::best_of_ms(ROUNDS, [&](int /*round*/) {
            benchmark::DoNotOptimize(
                read_all(*bare,
                         "SELECT path, created_at, modified_at, embedding_error "
                         "FROM embedding_documents WHERE workspace_id = ? AND "
                         "active = 1"));
        });
        std::size_t listed = 0;
        const double ours_ms = bench::best_of_ms(ROUNDS, [&](int /*round*/) {
            auto connection = get_pool(store.path());
            if (connection && initialize_database(**connection)) {
                auto status = list_workspace_embedding_status(**connection, "ws");
                // Here zero stands for failure, the reverse of the stale check, since a good
                // listing has NOTES entries.
                listed = status ? status->size() : 0;
            }
        });
        if (listed != NOTES) {
            state.SkipWithError("the status listing lost notes");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
BENCHMARK(BM_StatusListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Recorded without a target: every borrow commits the version row to the WAL.
void BM_BorrowAndInitialize(benchmark::State& state) {
    GeneratedStore& store = generated_store();
    if (!store.ready()) {
        state.SkipWithError("the generated store could not be made");
        return;
    }
    // The borrowed connection goes out of scope at the end of each iteration, so every pass pays
    // for a new borrow. No bare side runs here, so the library's own clock and iteration count are
    // used.
    for (auto _ : state) {
        auto connection = get_pool(store.path());
        if (!connection || !initialize_database(**connection)) {
            state.SkipWithError("borrow or schema check failed");
            return;
        }
    }
}
BENCHMARK(BM_BorrowAndInitialize)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellaris::sqlite::embeddings
