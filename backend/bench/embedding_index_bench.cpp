// Indexing notes for semantic search, on 1,000 generated notes of 2-4 KB
// (frontmatter, headings) with the tiny test model, each figure against a
// baseline measured in the same run:
// - indexing every note into a fresh store against the same statements and
//   commits run bare with chunks and vectors made beforehand (target: at
//   most 1.5x);
// - indexing the unchanged notes again against their bare statements (the
//   document transaction and the completeness counts; target: at most 1.5x);
// - chunk_markdown over 10 MB of notes with the test tokenizer against
//   tokenising the same units alone (target: at most 1.3x);
// - recorded only: notes a minute with a stand-in of the small model's
//   architecture (make_bert_stand_in.py).

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "baseline_runs.hpp"
#include "lib/diagnostics.hpp"
#include "lib/locked.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/embeddings/engine/engine.hpp"
#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/chunking.hpp"
#include "sqlite/embeddings/store/indexing.hpp"
#include "sqlite/embeddings/store/maintenance.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/embeddings/store/stale_files.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace_corpus.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite::embeddings {
namespace {

namespace fs = std::filesystem;

// Times the indexing code against the same SQL run by hand, on notes and vectors prepared once.
// The first call to shared_bench() builds an IndexBench, which writes the notes to a scratch
// workspace, then chunks and embeds each into a PreparedNote; a failure there leaves ready() false
// and the benchmarks skip. The comparing benchmarks alternate our side and the bare side for
// ROUNDS rounds, keep the lowest time of each and pass the pair to report_against_bare.
// bare_touch_note succeeds only on a note that bare_index_note has stored, so the re-indexing
// benchmark fills its stores before timing.
constexpr int NOTES = 1000;
constexpr int STAND_IN_NOTES = 20;
// A floor, not an exact size: whole notes are added until the total reaches 10,485,760 bytes, so
// the last one may run past it.
constexpr std::size_t CHUNKING_BYTES = 10 * 1024 * 1024;
constexpr int ROUNDS = 3;
const fs::path SMALL_MODEL = fs::path(VELLARIS_EMBEDDING_FIXTURES) / "Qdrant/all-MiniLM-L6-v2";
constexpr const char* WORKSPACE_ID = "bench-workspace";
constexpr const char* MODEL_NAME = "all-MiniLM-L6-v2";

/// A note of 2 to 4 KB: one or more generated notes, cut at a line end.
std::string sized_note(bench::CorpusWriter& writer, int index) {
    // Extra text comes from indexes a multiple of NOTES away, so below NOTES no two notes ask for
    // the same source: note 5 draws on 5, 1005, 2005 and so on.
    std::string text = writer.note(index);
    for (int more = 1; text.size() < 2048; ++more) {
        text += "\n" + writer.note(index + more * NOTES);
    }
    // rfind looks back from position 4096 and the newline it finds is kept: one at 4090 leaves
    // 4091 bytes, one at 4096 leaves 4097. A newline must exist in that range, since npos + 1
    // wraps to 0 and would empty the note.
    if (text.size() > 4096) {
        text.resize(text.rfind('\n', 4096) + 1);
    }
    return text;
}

/// What the bare side is given: the values indexing works out per note.
struct PreparedNote {
    std::string id;
    std::string text;
    // Lower-case hex SHA-256 of text; it ties the content, chunk and vector rows to the document
    // row.
    std::string hash;
    std::string title;
    std::int64_t modified_at = 0;
    // Empty when the file reports no birth time; the insert then stores modified_at, and the
    // update leaves the stored value alone.
    std::optional<std::int64_t> created_at;
    // Chunk i owns vectors[i], and i is also the seq of its rows, so both lists must keep the same
    // length and order.
    std::vector<MarkdownChunk> chunks;
    std::vector<std::string> vectors;  // as JSON text
};

// The buffer fits the longest digest OpenSSL makes, but length comes back as 32 for SHA-256, which
// gives 64 hex digits. The 02 in the format keeps leading zeros: a byte of 10 becomes 0a.
std::string sha256_of(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Input shared by the benchmarks here. Construction can stop half-way without throwing, so callers
// test ready() first; tokenizer(), for one, dereferences an optional that stays empty if the model
// files do not load.
class IndexBench {
public:
    IndexBench() : m_scratch(fs::temp_directory_path()) {
        // The schema and summary lines of every call would swamp the report.
        m_null = std::fopen("/dev/null", "we");
        send_output_diagnostics_to(m_null);
        // Comes before any store is opened, because statements on embedding_vectors_vec need the
        // vector extension on their connection.
        register_vector_extension();
        bench::CorpusWriter writer(NOTES);
        for (int i = 0; i < NOTES; ++i) {
            PreparedNote note;
            note.id = fmt::format("folder{}/note{}.md", i % 20, i);
            note.text = sized_note(writer, i);
            fs::create_directories((workspace() / note.id).parent_path());
            // The temporary stream closes at the end of this statement, so the file is complete
            // before its stamps are read below. Binary mode keeps its bytes equal to note.text,
            // which is what gets hashed.
            std::ofstream(workspace() / note.id, std::ios::binary) << note.text;
            m_notes.push_back(std::move(note));
        }
        auto pipeline = build_pipeline(SupportedModel::Small, SMALL_MODEL);
        auto tokenizer = WordPieceTokenizer::from_file(SMALL_MODEL / "tokenizer.json");
        if (!pipeline || !tokenizer) {
            return;
        }
        m_tokenizer.emplace(std::move(*tokenizer));
        **m_engine.lock() = EmbeddingEngineState{*pipeline, MODEL_NAME, SMALL_MODEL.string()};
        for (PreparedNote& note : m_notes) {
            auto stamps = workspace::read_file_stamps(workspace() / note.id);
            if (!stamps) {
                return;
            }
            note.modified_at = stamps->modified_seconds;
            note.created_at = stamps->birth_seconds;
            note.hash = sha256_of(note.text);
            note.title = extract_title(note.text, fs::path(note.id).filename().string());
            note.chunks = chunk_markdown(note.text, &*m_tokenizer);
            std::vector<std::string> texts;
            for (const MarkdownChunk& chunk : note.chunks) {
                texts.push_back(chunk.text);
            }
            // The guard lives for one pass of the loop, so the engine is free again when
            // index_documents needs it.
            auto engine = m_engine.lock();
            auto vectors = embed_texts(**engine, texts, false);
            if (!vectors) {
                return;
            }
            m_dimension = vectors->front().size();
            for (const auto& vector : *vectors) {
                note.vectors.push_back(vector_json(vector));
            }
        }
        m_ready = true;
    }
    ~IndexBench() {
        // Diagnostics are turned away from m_null before it is closed; the other order would leave
        // them pointing at a closed stream.
        send_output_diagnostics_to(nullptr);
        if (m_null != nullptr) {
            std::fclose(m_null);
        }
    }
    // A copy would close m_null a second time.
    IndexBench(const IndexBench&) = delete;
    IndexBench& operator=(const IndexBench&) = delete;

    bool ready() const { return m_ready; }
    fs::path workspace() const { return m_scratch.path() / "workspace"; }
    /// A database file of its own per name, its folder made.
    fs::path database(const std::string& name) const {
        fs::create_directories(m_scratch.path() / name);
        return m_scratch.path() / name / "vellaris.sqlite";
    }
    const std::vector<PreparedNote>& notes() const { return m_notes; }
    Locked<EmbeddingEngineState>& engine() { return m_engine; }
    const WordPieceChunkTokenizer& tokenizer() const { return *m_tokenizer; }
    std::uint64_t dimension() const { return m_dimension; }

    // Names the first count notes in order: request(20) lists notes 0 to 19, the default all
    // 1,000, and a larger count stops at the notes there are. MODEL_NAME is also the name given to
    // the engine state.
    IndexEmbeddingsRequest request(std::size_t count = NOTES) const {
        IndexEmbeddingsRequest out{WORKSPACE_ID, workspace().string(), {}, MODEL_NAME};
        for (std::size_t i = 0; i < count && i < m_notes.size(); ++i) {
            out.file_ids.push_back(m_notes[i].id);
        }
        return out;
    }

private:
    bench::ScratchFolder m_scratch;
    std::FILE* m_null = nullptr;
    std::vector<PreparedNote> m_notes;
    Locked<EmbeddingEngineState> m_engine{"embedding engine"};
    std::optional<WordPieceChunkTokenizer> m_tokenizer;
    std::uint64_t m_dimension = 0;
    bool m_ready = false;
};

IndexBench& shared_bench() {
    // Built on the first call and kept until the program ends. The benchmarks call this ahead of
    // their loop, so the costly setup stays out of the timings.
    static IndexBench bench;
    return bench;
}

/// The statements indexing runs for one new note, with its values ready.
bool bare_index_note(Connection& connection, const PreparedNote& note, std::uint64_t dimension) {
    const std::string workspace = WORKSPACE_ID;
    // Each step hangs on the one before through ok and &&, so the first failure stops the rest. OR
    // IGNORE turns a clash with an existing content row into a no-op, as two notes may hold the
    // same text.
    bool ok = connection.execute("BEGIN DEFERRED") &&
              connection.run("INSERT OR IGNORE INTO embedding_content (workspace_id, hash, doc, "
                             "created_at) VALUES (?, ?, ?, ?)",
                             workspace,
                             note.hash,
                             note.text,
                             now_seconds());
    {
        // The hash is not used; the lookup is here for its cost. A new note has no such row, which
        // is no error: first_row then succeeds with an empty value. The braces end the statement
        // before the writes and the COMMIT below.
        auto select = connection.query("SELECT hash FROM embedding_documents WHERE workspace_id = "
                                       "? AND path = ? AND active = 1",
                                       workspace,
                                       note.id);
        ok = ok && select && select->first_row([](Statement& row) { return row.text(0); });
    }
    // A note takes two transactions. The first commits the document row; clearing old chunks and
    // ensuring the vector table come between them, and the last BEGIN opens the one for the chunk
    // rows.
    ok = ok &&
         connection.run("INSERT INTO embedding_documents (workspace_id, path, title, hash, "
                        "created_at, modified_at, active) VALUES (?, ?, ?, ?, ?, ?, 1)",
                        workspace,
                        note.id,
                        note.title,
                        note.hash,
                        note.created_at.value_or(note.modified_at),
                        note.modified_at) &&
         connection.run("UPDATE embedding_documents SET embedding_error = NULL WHERE "
                        "workspace_id = ? AND path = ?",
                        workspace,
                        note.id) &&
         connection.execute("COMMIT") && delete_hash_chunks(connection, workspace, note.hash) &&
         ensure_vector_table(connection, dimension) && connection.execute("BEGIN DEFERRED");
    if (!ok) {
        return false;
    }
    // Prepared once for the note and run again for each chunk. SQLite looks up table names while
    // preparing, so this has to follow ensure_vector_table.
    auto chunk_insert = connection.prepare(
        "INSERT OR REPLACE INTO embedding_content_chunks (workspace_id, hash, seq, pos, heading, "
        "text) VALUES (?, ?, ?, ?, ?, ?)");
    auto vector_insert = connection.prepare(
        "INSERT OR REPLACE INTO embedding_content_vectors (workspace_id, hash, seq, pos, model, "
        "chunker_version, embedding_dim, embedded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    auto fts_insert = connection.prepare(
        "INSERT INTO embedding_chunks_fts (workspace_id, hash, seq, filepath, title, heading, "
        "body) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Delete and insert together do for the vector table what OR REPLACE does for the chunk and
    // vector records: a row with the same id makes way for the new one.
    auto vec_delete =
        connection.prepare("DELETE FROM embedding_vectors_vec WHERE embedding_id = ?");
    auto vec_insert = connection.prepare("INSERT INTO embedding_vectors_vec (embedding_id, "
                                         "workspace_id, embedding) VALUES (?, ?, ?)");
    if (!chunk_insert || !vector_insert || !fts_insert || !vec_delete || !vec_insert) {
        return false;
    }
    // Runs a prepared statement for one set of values. The outcome is saved before the reset,
    // which also follows a failure, so the statement is ready for the next chunk.
    const auto once = [](Statement& statement, const auto&... values) {
        const bool done = statement.bind_all(values...) && statement.run();
        statement.reset();
        return done;
    };
    const std::int64_t embedded_at = now_seconds();
    for (std::size_t i = 0; i < note.chunks.size() && ok; ++i) {
        const MarkdownChunk& chunk = note.chunks[i];
        const auto seq = static_cast<std::int64_t>(i);
        const auto pos = static_cast<std::int64_t>(chunk.pos);
        // Workspace, colon, hash, underscore, seq: the first chunk's id ends in _0.
        // bare_touch_note finds a note's vectors by the part up to the underscore, so the two
        // formats must stay alike.
        const std::string embedding_id = fmt::format("{}:{}_{}", workspace, note.hash, seq);
        ok = once(*chunk_insert, workspace, note.hash, seq, pos, chunk.heading, chunk.text) &&
             once(*vector_insert,
                  workspace,
                  note.hash,
                  seq,
                  pos,
                  std::string(MODEL_NAME),
                  CHUNKER_VERSION,
                  static_cast<std::int64_t>(dimension),
                  embedded_at) &&
             once(*fts_insert,
                  workspace,
                  note.hash,
                  seq,
                  note.id,
                  note.title,
                  chunk.heading,
                  chunk.text) &&
             once(*vec_delete, embedding_id) &&
             once(*vec_insert, embedding_id, workspace, note.vectors[i]);
    }
    // Shares the transaction of the chunk rows, so the new modified time and the chunks land
    // together or not at all.
    ok = ok &&
         connection.run("UPDATE embedding_documents SET embedding_error = NULL, modified_at = ? "
                        "WHERE workspace_id = ? AND path = ?",
                        note.modified_at,
                        workspace,
                        note.id) &&
         connection.execute("COMMIT");
    // Does nothing after a good COMMIT; after a failure in the chunk rows it keeps the connection
    // from staying inside a half-done transaction.
    connection.rollback_if_open();
    return ok;
}

// Gives the first column of the first row, or -1 when the query fails or has no row. Callers ask
// for more than 0, so an error counts as incomplete just as an empty table does. The double
// dereference goes through the result, then the optional inside it.
std::int64_t count_of(Connection& connection, std::string_view sql, const auto&... values) {
    auto statement = connection.query(sql, values...);
    if (!statement) {
        return -1;
    }
    auto count = statement->first_row([](Statement& row) { return row.integer(0); });
    return count && *count ? **count : -1;
}

/// The statements indexing runs for one unchanged, complete note.
bool bare_touch_note(Connection& connection, const PreparedNote& note) {
    const std::string workspace = WORKSPACE_ID;
    bool ok = connection.execute("BEGIN DEFERRED") &&
              connection.run("INSERT OR IGNORE INTO embedding_content (workspace_id, hash, doc, "
                             "created_at) VALUES (?, ?, ?, ?)",
                             workspace,
                             note.hash,
                             note.text,
                             now_seconds());
    {
        auto select = connection.query("SELECT hash FROM embedding_documents WHERE workspace_id = "
                                       "? AND path = ? AND active = 1",
                                       workspace,
                                       note.id);
        ok = ok && select && select->first_row([](Statement& row) { return row.text(0); });
    }
    // Two forms of one update: with a birth time created_at is written again, without one the
    // column is left out so that the stored value survives.
    ok = ok &&
         (note.created_at
              ? connection.run("UPDATE embedding_documents SET title = ?, created_at = ?, "
                               "modified_at = ?, active = 1 WHERE workspace_id = ? AND path = ?",
                               note.title,
                               *note.created_at,
                               note.modified_at,
                               workspace,
                               note.id)
              : connection.run("UPDATE embedding_documents SET title = ?, modified_at = ?, active "
                               "= 1 WHERE workspace_id = ? AND path = ?",
                               note.title,
                               note.modified_at,
                               workspace,
                               note.id)) &&
         connection.run("UPDATE embedding_documents SET embedding_error = NULL WHERE "
                        "workspace_id = ? AND path = ?",
                        workspace,
                        note.id) &&
         connection.execute("COMMIT");
    connection.rollback_if_open();
    const std::string prefix = fmt::format("{}:{}_", workspace, note.hash);
    // A complete note has chunks, a vector table, vector records for this model and chunker
    // version, and vectors. The table is checked before its rows are counted, since a query on a
    // missing table fails. substr compares the prefix literally, where LIKE would read its
    // underscore as a wildcard; ?2 is bound once and used twice.
    return ok &&
           count_of(connection,
                    "SELECT COUNT(*) FROM embedding_content_chunks WHERE workspace_id = ? AND hash "
                    "= ?",
                    workspace,
                    note.hash) > 0 &&
           vector_table_exists(connection).value_or(false) &&
           count_of(
               connection,
               "SELECT COUNT(*) FROM embedding_content_vectors WHERE workspace_id = ? AND hash "
               "= ? AND model = ? AND chunker_version = ?",
               workspace,
               note.hash,
               std::string(MODEL_NAME),
               CHUNKER_VERSION) > 0 &&
           count_of(connection,
                    "SELECT COUNT(*) FROM embedding_vectors_vec WHERE workspace_id = ?1 AND "
                    "substr(embedding_id, 1, length(?2)) = ?2",
                    workspace,
                    prefix) > 0;
}

/// A fresh store at `path` with the schema in place, as a borrow leaves it.
std::optional<Connection> fresh_store(const fs::path& path) {
    auto connection = Connection::open(path);
    if (!connection || !initialize_database(*connection)) {
        return std::nullopt;
    }
    return std::move(*connection);
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_IndexNotesAgainstBareStatements(benchmark::State& state) {
    IndexBench& bench = shared_bench();
    if (!bench.ready()) {
        state.SkipWithError("the notes or the test model could not be prepared");
        return;
    }
    for (auto _ : state) {
        // Starts far above any real time, so the first round replaces it: rounds of 900, 850 and
        // 870 ms leave 850.
        double ours = 1e300;
        double bare = 1e300;
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = std::chrono::steady_clock::now();
            // A new name per round gives an empty store; a second run on the same one would
            // measure unchanged notes. The call gets only a path, so opening the store falls
            // inside our time.
            auto indexed = index_documents(
                bench.database(fmt::format("ours{}", round)), bench.request(), bench.engine());
            ours = std::min(ours, ms_since(start));
            // A run that indexed fewer notes would look fast, so the count is checked, after the
            // clock has been read.
            if (!indexed || indexed->indexed != NOTES) {
                state.SkipWithError("indexing failed");
                return;
            }

            // Opening this store and making its schema stay outside the bare time, which covers
            // the statements alone.
            auto connection = fresh_store(bench.database(fmt::format("bare{}", round)));
            if (!connection) {
                state.SkipWithError("the bare store could not be made");
                return;
            }
            start = std::chrono::steady_clock::now();
            for (const PreparedNote& note : bench.notes()) {
                if (!bare_index_note(*connection, note, bench.dimension())) {
                    state.SkipWithError("a bare statement failed");
                    return;
                }
            }
            bare = std::min(bare, ms_since(start));
        }
        bench::report_against_bare(state, ours, bare);
        state.counters["ours_ms_per_note"] = ours / NOTES;
    }
}
// With manual time the library reports the figure it is handed, not the length of the loop, which
// also holds store setup and the bare runs.
BENCHMARK(BM_IndexNotesAgainstBareStatements)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_ReindexUnchangedAgainstBareStatements(benchmark::State& state) {
    IndexBench& bench = shared_bench();
    if (!bench.ready()) {
        state.SkipWithError("the notes or the test model could not be prepared");
        return;
    }
    // One store per side serves all rounds here, because the notes have to be present and
    // unchanged when the clock starts.
    const fs::path ours_path = bench.database("reindex-ours");
    auto bare_store = fresh_store(bench.database("reindex-bare"));
    if (!bare_store || !index_documents(ours_path, bench.request(), bench.engine())) {
        state.SkipWithError("the stores could not be filled");
        return;
    }
    // Fills the bare store untimed; without these rows the counts in bare_touch_note would be 0
    // and it would fail.
    for (const PreparedNote& note : bench.notes()) {
        if (!bare_index_note(*bare_store, note, bench.dimension())) {
            state.SkipWithError("a bare statement failed");
            return;
        }
    }
    for (auto _ : state) {
        double ours = 1e300;
        double bare = 1e300;
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = std::chrono::steady_clock::now();
            auto indexed = index_documents(ours_path, bench.request(), bench.engine());
            ours = std::min(ours, ms_since(start));
            // Unchanged notes still count as indexed, so the full 1,000 is expected again.
            if (!indexed || indexed->indexed != NOTES) {
                state.SkipWithError("re-indexing failed");
                return;
            }
            start = std::chrono::steady_clock::now();
            for (const PreparedNote& note : bench.notes()) {
                if (!bare_touch_note(*bare_store, note)) {
                    state.SkipWithError("a bare statement failed");
                    return;
                }
            }
            bare = std::min(bare, ms_since(start));
        }
        bench::report_against_bare(state, ours, bare);
        state.counters["ours_ms_per_note"] = ours / NOTES;
    }
}
BENCHMARK(BM_ReindexUnchangedAgainstBareStatements)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_ChunkMarkdownAgainstTokenising(benchmark::State& state) {
    IndexBench& bench = shared_bench();
    if (!bench.ready()) {
        state.SkipWithError("the notes or the test model could not be prepared");
        return;
    }
    bench::CorpusWriter writer(NOTES, 7);
    // Both inputs are made before timing, so neither generating the notes nor splitting them into
    // units for the bare side is measured.
    std::vector<std::string> notes;
    std::vector<std::string> units;
    std::size_t bytes = 0;
    for (int i = 0; bytes < CHUNKING_BYTES; ++i) {
        notes.push_back(sized_note(writer, i));
        bytes += notes.back().size();
        for (MarkdownUnit& unit : markdown_units(notes.back())) {
            units.push_back(std::move(unit.text));
        }
    }
    const WordPieceChunkTokenizer& tokenizer = bench.tokenizer();
    for (auto _ : state) {
        double ours = 1e300;
        double bare = 1e300;
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = std::chrono::steady_clock::now();
            std::size_t chunks = 0;
            for (const std::string& note : notes) {
                chunks += chunk_markdown(note, &tokenizer).size();
            }
            // Keeps the sum in use, so that the optimiser cannot drop the work behind it.
            benchmark::DoNotOptimize(chunks);
            ours = std::min(ours, ms_since(start));

            start = std::chrono::steady_clock::now();
            std::size_t tokens = 0;
            for (const std::string& unit : units) {
                if (!unit.empty()) {
                    tokens += tokenizer.encode(unit)->size();
                }
            }
            benchmark::DoNotOptimize(tokens);
            bare = std::min(bare, ms_since(start));
        }
        bench::report_against_bare(state, ours, bare);
        // Decimal megabytes, so 10 * 1024 * 1024 bytes show as about 10.49.
        state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    }
}
BENCHMARK(BM_ChunkMarkdownAgainstTokenising)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_IndexNotesWithTheArchitectureStandIn(benchmark::State& state) {
    IndexBench& bench = shared_bench();
    // Declared before the pipeline and the engine, so the model folder outlives both.
    bench::ScratchFolder scratch(fs::temp_directory_path());
    const fs::path folder = scratch.path() / "stand-in";
    // Tested left to right: the script starts only when the bench is ready, a negative time
    // reports a failed run, and the model file must exist even after a good one.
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
    // An engine of its own leaves the shared tiny model in place for the other benchmarks. It
    // keeps MODEL_NAME, the name bench.request() asks for.
    Locked<EmbeddingEngineState> engine(
        "embedding engine", EmbeddingEngineState{*pipeline, MODEL_NAME, folder.string()});
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto indexed = index_documents(
            scratch.path() / "vellaris.sqlite", bench.request(STAND_IN_NOTES), engine);
        const double seconds = ms_since(start) / 1000;
        if (!indexed || indexed->indexed != STAND_IN_NOTES) {
            state.SkipWithError("indexing failed");
            return;
        }
        state.SetIterationTime(seconds);
        // 20 notes in 4 seconds give 300 a minute.
        state.counters["notes_per_minute"] = STAND_IN_NOTES / seconds * 60;
    }
}
BENCHMARK(BM_IndexNotesWithTheArchitectureStandIn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vellaris::sqlite::embeddings
