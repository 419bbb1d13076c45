// Semantic search on a generated store of 10,000 notes with 3 chunks each
// (384-float vectors, full-text rows) in one workspace, with the tiny test
// model, so that embedding the query costs almost nothing. Each figure is a
// median against the bare sqlite-vec nearest-neighbour statement (k = the
// limit) on the same file in the same run, on a connection of the same pool,
// so that both sides read the file with the same settings:
// - search_workspace_embeddings, 20 hits (target: at most 2x);
// - search_similar_notes, 15 hits (target: at most 1.5x);
// - recorded only: the search with a stand-in of the small model's
//   architecture (make_bert_stand_in.py), to show what a real query costs.
// Our side includes what a command pays: a borrow and the schema check.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "lib/diagnostics.hpp"
#include "lib/locked.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/embeddings/engine/engine.hpp"
#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/hybrid_search.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/embeddings/store/similar_notes.hpp"
#include "sqlite/embeddings/store/vector_neighbours.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite::embeddings {
namespace {

namespace fs = std::filesystem;

// Compares the search and similar-notes calls with one bare nearest-neighbour query on a generated
// store. shared_bench() builds the SearchBench once: it fills the database, then embeds QUERY and
// keeps the vector as JSON, so the bare statement pays for neither step. Each benchmark holds one
// pooled connection for bare_knn_ms while our side borrows another in each round, takes the median
// of ROUNDS runs per side and checks the number of hits before it reports. If the setup fails,
// ready() stays false and the benchmarks skip.
constexpr int NOTES = 10000;
constexpr int CHUNKS = 3;
constexpr int DIMENSION = 384;
constexpr int WORDS = 400;
constexpr int WORDS_PER_CHUNK = 60;
// Odd, so the median is a measured run with as many below as above: index 20 of 41.
constexpr int ROUNDS = 41;
constexpr const char* MODEL_NAME = "all-MiniLM-L6-v2";
// Both words lie within word0 to word399, the vocabulary fill() draws from, so the full-text rows
// can match as well.
constexpr const char* QUERY = "word17 word203";
const fs::path SMALL_MODEL = fs::path(VELLARIS_EMBEDDING_FIXTURES) / "Qdrant/all-MiniLM-L6-v2";

/// The median of `rounds` runs of `work()`, in milliseconds.
template <class Work>
double median_ms(int rounds, Work work) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    // Only the middle element has to reach its sorted place, which nth_element does without
    // sorting the rest. rounds must be at least 1.
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[static_cast<std::size_t>(rounds / 2)];
}

// Holds the generated store, the tiny model and the ready-made query vector. The connection that
// fills the store is local to the constructor; the benchmarks reach the file through get_pool.
class SearchBench {
public:
    SearchBench() : m_scratch(fs::temp_directory_path()) {
        // The schema lines of every borrow would swamp the report.
        m_null = std::fopen("/dev/null", "we");
        send_output_diagnostics_to(m_null);
        register_vector_extension();
        auto pipeline = build_pipeline(SupportedModel::Small, SMALL_MODEL);
        auto connection = Connection::open(path());
        // The order counts: schema, then a vector table for 384 floats, then the rows, each step
        // running only if the one before succeeded.
        if (!pipeline || !connection || !initialize_database(*connection) ||
            !ensure_vector_table(*connection, DIMENSION) || !fill(*connection)) {
            return;
        }
        **m_engine.lock() = EmbeddingEngineState{*pipeline, MODEL_NAME, SMALL_MODEL.string()};
        auto state = m_engine.lock();
        auto vectors = embed_texts(**state, {QUERY}, true);
        auto json = vectors ? query_vector_json(vectors->front()) : Result<std::string>();
        if (!vectors || !json) {
            return;
        }
        m_query_json = *json;
        m_ready = true;
    }
    ~SearchBench() {
        send_output_diagnostics_to(nullptr);
        if (m_null != nullptr) {
            std::fclose(m_null);
        }
    }
    SearchBench(const SearchBench&) = delete;
    SearchBench& operator=(const SearchBench&) = delete;

    bool ready() const { return m_ready; }
    fs::path path() const { return m_scratch.path() / "vellaris.sqlite"; }
    Locked<EmbeddingEngineState>& engine() { return m_engine; }

    /// The bare nearest-neighbour statement, every row read.
    double bare_knn_ms(Connection& connection, std::int64_t k) const {
        // Preparing, binding and stepping are all timed. An error ends the loop just as the last
        // row does, and column 0 is read so that each result is fetched and not merely stepped
        // over.
        return median_ms(ROUNDS, [&] {
            auto statement = connection.query("SELECT embedding_id, distance FROM "
                                              "embedding_vectors_vec WHERE embedding MATCH ? "
                                              "AND k = ? AND workspace_id = ?",
                                              m_query_json,
                                              k,
                                              std::string_view("ws"));
            std::size_t rows = 0;
            while (statement && statement->step().value_or(false)) {
                rows += statement->text_view(0).has_value() ? 1 : 0;
            }
            benchmark::DoNotOptimize(rows);
        });
    }

private:
    static bool fill(Connection& connection) {
        // A fixed seed gives the same words and vectors on each run with the same standard
        // library.
        std::mt19937 generator(7);
        std::normal_distribution<float> component(0, 1);
        std::uniform_int_distribution<int> word(0, WORDS - 1);
        // One transaction holds everything: 14 inserts a note make 140,000, and without it each
        // would be a commit of its own.
        if (!connection.execute("BEGIN")) {
            return false;
        }
        for (int note = 0; note < NOTES; ++note) {
            // The note number padded to the 64 hex digits of a SHA-256: note 255 is 62 zeros and
            // ff. It differs for each note, so no two share content.
            const std::string hash = fmt::format("{:064x}", note);
            const std::string path = fmt::format("folder{}/note{}.md", note % 50, note);
            bool ok =
                connection.run("INSERT INTO embedding_content VALUES ('ws', ?, 'doc', 1)", hash) &&
                connection.run("INSERT INTO embedding_documents (workspace_id, path, title, "
                               "hash, created_at, modified_at) VALUES ('ws', ?, ?, ?, "
                               "10, 100)",
                               path,
                               fmt::format("note{}", note),
                               hash);
            for (std::int64_t seq = 0; ok && seq < CHUNKS; ++seq) {
                std::string text;
                for (int i = 0; i < WORDS_PER_CHUNK; ++i) {
                    text += fmt::format("{}word{}", i == 0 ? "" : " ", word(generator));
                }
                // Normal components scaled to length 1 give directions spread evenly, with no
                // region favoured. Components 3 and 4 would sum to 25 in squares and become 0.6
                // and 0.8. The sum must be complete before the scaling starts, hence two loops.
                std::vector<float> vector(DIMENSION);
                float squares = 0;
                for (float& value : vector) {
                    value = component(generator);
                    squares += value * value;
                }
                for (float& value : vector) {
                    value /= std::sqrt(squares);
                }
                // The inserts without column names follow the column order of the schema, so a
                // change there has to be made here too. The literal 384 repeats DIMENSION.
                // Embedding ids have the same shape as in indexing: workspace, colon, hash,
                // underscore, seq.
                ok = connection.run("INSERT INTO embedding_content_chunks VALUES ('ws', ?, ?, 0, "
                                    "NULL, ?)",
                                    hash,
                                    seq,
                                    text) &&
                     connection.run("INSERT INTO embedding_chunks_fts VALUES ('ws', ?, ?, ?, ?, "
                                    "NULL, ?)",
                                    hash,
                                    seq,
                                    path,
                                    fmt::format("note{}", note),
                                    text) &&
                     connection.run("INSERT INTO embedding_content_vectors VALUES ('ws', ?, ?, 0, "
                                    "?, 4, 384, 1)",
                                    hash,
                                    seq,
                                    std::string_view(MODEL_NAME)) &&
                     connection.run("INSERT INTO embedding_vectors_vec (embedding_id, "
                                    "workspace_id, embedding) VALUES (?, 'ws', ?)",
                                    fmt::format("ws:{}_{}", hash, seq),
                                    *query_vector_json(vector));
            }
            // The unfinished transaction is dropped when the constructor's connection closes, and
            // ready() stays false.
            if (!ok) {
                return false;
            }
        }
        return connection.execute("COMMIT").has_value();
    }

    bench::ScratchFolder m_scratch;
    std::FILE* m_null = nullptr;
    Locked<EmbeddingEngineState> m_engine{"embedding engine"};
    std::string m_query_json;
    bool m_ready = false;
};

SearchBench& shared_bench() {
    static SearchBench bench;
    return bench;
}

/// One search as the command runs it: a borrow, the schema check, the search.
std::size_t hybrid_hits(SearchBench& bench, Locked<EmbeddingEngineState>& engine) {
    // Borrowed anew on each call and given back on return, so each timed round pays for it.
    auto connection = get_pool(bench.path());
    if (!connection || !initialize_database(**connection)) {
        // 0 stands for a failure, which the callers' check for 20 hits then catches.
        return 0;
    }
    // No limit is set, so the 20 hits the callers expect rest on the request's default.
    EmbeddingSearchRequest request;
    request.query = QUERY;
    request.model_name = MODEL_NAME;
    auto hits = hybrid_search(**connection, "ws", request, engine);
    return hits ? hits->size() : 0;
}

void BM_HybridSearchAgainstBareKnn(benchmark::State& state) {
    SearchBench& bench = shared_bench();
    if (!bench.ready()) {
        state.SkipWithError("the generated store could not be made");
        return;
    }
    // Borrowed before timing and held to the end while our side borrows from the same pool, which
    // therefore has to serve two connections at once.
    auto bare = get_pool(bench.path());
    if (!bare) {
        state.SkipWithError("no pooled connection for the bare statement");
        return;
    }
    for (auto _ : state) {
        // k is the number of hits the search should give, so both sides answer the same count.
        const double bare_ms = bench.bare_knn_ms(**bare, 20);
        std::size_t hits = 0;
        const double ours_ms =
            median_ms(ROUNDS, [&] { hits = hybrid_hits(bench, bench.engine()); });
        // hits holds the count of the last round. A search that failed or found too little would
        // look fast, so its times are not reported.
        if (hits != 20) {
            state.SkipWithError("the search should answer 20 hits");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
BENCHMARK(BM_HybridSearchAgainstBareKnn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_SimilarNotesAgainstBareKnn(benchmark::State& state) {
    SearchBench& bench = shared_bench();
    if (!bench.ready()) {
        state.SkipWithError("the generated store could not be made");
        return;
    }
    auto bare = get_pool(bench.path());
    if (!bare) {
        state.SkipWithError("no pooled connection for the bare statement");
        return;
    }
    for (auto _ : state) {
        const double bare_ms = bench.bare_knn_ms(**bare, 15);
        std::size_t hits = 0;
        const double ours_ms = median_ms(ROUNDS, [&] {
            auto connection = get_pool(bench.path());
            if (!connection || !initialize_database(**connection)) {
                return;
            }
            SimilarNotesRequest request;
            request.query = QUERY;
            request.model_name = MODEL_NAME;
            // The lowest cosine similarity there is, so no hit is filtered out; random vectors lie
            // near 0 to the query, and a higher threshold could leave fewer than 15.
            request.min_similarity = -1.0;
            auto found = find_similar_notes(**connection, "ws", request, bench.engine());
            hits = found ? found->size() : 0;
        });
        if (hits != 15) {
            state.SkipWithError("similar notes should answer 15 hits");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
BENCHMARK(BM_SimilarNotesAgainstBareKnn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Recorded without a target: the query embedded by a model of the real size.
void BM_HybridSearchWithTheArchitectureStandIn(benchmark::State& state) {
    SearchBench& bench = shared_bench();
    bench::ScratchFolder scratch(fs::temp_directory_path());
    const fs::path folder = scratch.path() / "stand-in";
    if (!bench.ready() ||
        bench::run_seconds({"/usr/bin/python3", VELLARIS_BERT_STAND_IN_SCRIPT, folder.string()}) <
            0 ||
        !fs::exists(folder / "model.onnx")) {
        state.SkipWithError("the stand-in model could not be generated");
        return;
    }
    auto pipeline = build_pipeline(SupportedModel::Small, folder);
    if (!pipeline) {
        state.SkipWithError("the stand-in could not be loaded");
        return;
    }
    Locked<EmbeddingEngineState> engine(
        "embedding engine", EmbeddingEngineState{*pipeline, MODEL_NAME, folder.string()});
    auto bare = get_pool(bench.path());
    if (!bare) {
        state.SkipWithError("no pooled connection for the bare statement");
        return;
    }
    for (auto _ : state) {
        const double bare_ms = bench.bare_knn_ms(**bare, 20);
        std::size_t hits = 0;
        const double ours_ms = median_ms(ROUNDS, [&] { hits = hybrid_hits(bench, engine); });
        if (hits != 20) {
            state.SkipWithError("the search should answer 20 hits");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
BENCHMARK(BM_HybridSearchWithTheArchitectureStandIn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vellaris::sqlite::embeddings
