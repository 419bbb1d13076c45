// Hybrid search, the neighbour query and similar notes on a real store,
// with query vectors from the test model: stored vectors are placed at
// chosen cosine distances from them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/hybrid_search.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/embeddings/store/similar_notes.hpp"
#include "sqlite/embeddings/store/vector_neighbours.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite::embeddings {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path SMALL_MODEL = fs::path(VELLARIS_EMBEDDING_FIXTURES) / "Qdrant/all-MiniLM-L6-v2";
// Length of the vectors the test model gives for a query, and the default width of the vector
// table.
constexpr std::uint64_t DIMENSION = 384;

// What add() turns into rows: one document, its content, and its chunks with their vectors. Times
// are in whole seconds as the store holds them, while requests give theirs in milliseconds, so a
// note at 200 meets a bound of 200'000.
struct Note {
    // Sets every member, so the defaults here win and changing a member's own default alone has no
    // effect. Mind the order when passing times by position: modified_at comes before created_at.
    Note(std::string given_path,
         std::vector<std::string> given_chunks,
         std::vector<std::vector<float>> given_vectors,
         std::int64_t given_modified_at = 100,
         std::int64_t given_created_at = 10,
         std::string given_hash = "",
         std::string given_model = "m",
         std::int64_t given_chunker_version = 4,
         int given_active = 1)
        : path(std::move(given_path)), chunks(std::move(given_chunks)),
          vectors(std::move(given_vectors)), modified_at(given_modified_at),
          created_at(given_created_at), hash(std::move(given_hash)), model(std::move(given_model)),
          chunker_version(given_chunker_version), active(given_active) {}

    std::string path;
    std::vector<std::string> chunks;
    /// One vector per chunk; a chunk without one has no vector rows.
    std::vector<std::vector<float>> vectors;
    std::int64_t modified_at = 100;
    std::int64_t created_at = 10;
    std::string hash;  // the path's own when empty
    // Compared with the model name of a request, not with the engine's: tests search under "m"
    // while the loaded model has another name.
    std::string model = "m";
    // Searches take version 4; a note stored with 3 is passed over.
    std::int64_t chunker_version = 4;
    // 0 marks a note that searches must pass over although its rows are still there.
    int active = 1;
};

// Leaves the limit and all filters unset, so a test changes just the field it is about. The model
// name picks the stored rows to compare with; the query itself is embedded by whatever model the
// engine holds.
EmbeddingSearchRequest search_request(std::string query, std::string model = "m") {
    EmbeddingSearchRequest out;
    out.query = std::move(query);
    out.model_name = std::move(model);
    return out;
}

SimilarNotesRequest similar_request(std::string query, std::string model = "m") {
    SimilarNotesRequest out;
    out.query = std::move(query);
    out.model_name = std::move(model);
    return out;
}

// Writes a vector as the bracketed text that sqlite-vec reads, such as "[0.5,-1]". fmt prints the
// shortest digits that read back as the same float, so the chosen distances survive the trip
// through text.
std::string vector_text(const std::vector<float>& vector) {
    std::string out = "[";
    for (std::size_t i = 0; i < vector.size(); ++i) {
        out += fmt::format("{}{}", i == 0 ? "" : ",", vector[i]);
    }
    return out + "]";
}

// Gives each test a database of its own in a temporary directory and an engine with the small
// model loaded. A test makes the vector table first, takes the query's vector from embedded(),
// places notes around it with at_distance() and add(), then searches. The constructor leaves the
// vector table out, so that a search before any indexing can be tested too.
class SearchStore : public ::testing::Test {
protected:
    // Failures throw, because the ASSERT macros return from the function and cannot be used in a
    // constructor. GoogleTest reports the exception as a failure of the test.
    SearchStore() {
        register_vector_extension();
        auto pipeline = build_pipeline(SupportedModel::Small, SMALL_MODEL);
        if (!pipeline) {
            throw std::runtime_error(pipeline.error().message);
        }
        **m_engine.lock() = EmbeddingEngineState{*pipeline, "all-MiniLM-L6-v2", SMALL_MODEL};
        auto connection = Connection::open(m_dir.path() / "vellaris.sqlite");
        if (!connection || !initialize_database(*connection)) {
            throw std::runtime_error("cannot open the store");
        }
        m_connection.emplace(std::move(*connection));
    }

    Connection& connection() { return *m_connection; }

    // Must run before add() gets a note with vectors, as that inserts into this table. A failed
    // ASSERT here returns from this helper only: the test is marked as failed but its body goes
    // on.
    void make_vector_table(std::uint64_t dimension = DIMENSION) {
        ASSERT_TRUE(ensure_vector_table(connection(), dimension));
    }

    // Embeds with the same engine that the searches use. Pass the same text as in the request, or
    // the distances chosen from this vector will not be the ones the search sees.
    std::vector<float> embedded(const std::string& query) {
        auto state = m_engine.lock();
        auto vectors = embed_texts(**state, {query}, true);
        if (!vectors) {
            throw std::runtime_error(vectors.error().message);
        }
        return vectors->front();
    }

    /// A unit vector at cosine distance `distance` from the unit `query`,
    /// turned towards axis `axis`.
    static std::vector<float>
    at_distance(const std::vector<float>& query, double distance, std::size_t axis) {
        // Starts from the unit vector of the axis and takes out its part along the query, which is
        // query[axis] times the query. What remains is at right angles to the query, because the
        // query has length 1.
        std::vector<double> side(query.size(), 0.0);
        side[axis] = 1.0;
        for (std::size_t i = 0; i < query.size(); ++i) {
            side[i] -= query[axis] * query[i];
        }
        // The remainder is shorter than 1 and has to be scaled back. It would be zero, and the
        // division below undefined, only if the query lay exactly on the chosen axis.
        double length = 0;
        for (double value : side) {
            length += value * value;
        }
        length = std::sqrt(length);
        // Cosine distance is 1 minus the cosine, so this is the cosine itself. Distance 0.2 gives
        // along = 0.8 and across = 0.6, and 0.64 + 0.36 = 1 keeps the result at unit length.
        // Distance 1.5 gives along = -0.5, a vector that points away from the query.
        const double along = 1.0 - distance;
        // std::max keeps the root real if along squared goes above 1. Distances belong between 0
        // and 2: outside that range the result is no longer a unit vector.
        const double across = std::sqrt(std::max(0.0, 1.0 - along * along));
        std::vector<float> out(query.size());
        for (std::size_t i = 0; i < query.size(); ++i) {
            out[i] = static_cast<float>(along * query[i] + across * side[i] / length);
        }
        return out;
    }

    // Stores the note in the order content, document, then each chunk with its full-text and
    // vector rows, and returns the hash used. Without a given hash, "x_y.md" is stored under
    // "h-x-y.md". Notes given the same hash share one content, which is how tests build copies.
    std::string add(Note note, const std::string& workspace = "ws") {
        // Stored hashes are hexadecimal: no "_", which ends a chunk id's hash.
        std::string hash = note.hash.empty() ? "h-" + note.path : note.hash;
        std::replace(hash.begin(), hash.end(), '_', '-');
        // emplace leaves an existing entry alone, so for shared content paths_of() names the note
        // added first, whichever note a search would name.
        m_paths.emplace(hash, note.path);
        // Throws so that a failed insert ends the test. An ASSERT inside the lambda would only
        // leave the lambda, and the inserts after it would still run.
        auto run = [&](std::string_view sql, const auto&... values) {
            auto done = connection().run(sql, values...);
            if (!done) {
                throw std::runtime_error(done.error().message);
            }
        };
        // Ignored when the hash is already there: a second note with the same content adds just
        // its document row.
        run("INSERT OR IGNORE INTO embedding_content VALUES (?, ?, 'doc', 1)", workspace, hash);
        run("INSERT INTO embedding_documents (workspace_id, path, title, hash, created_at, "
            "modified_at, active) VALUES (?, ?, ?, ?, ?, ?, ?)",
            workspace,
            note.path,
            fs::path(note.path).filename().string(),
            hash,
            note.created_at,
            note.modified_at,
            std::int64_t{note.active});
        for (std::size_t seq = 0; seq < note.chunks.size(); ++seq) {
            const auto position = static_cast<std::int64_t>(seq);
            run("INSERT OR IGNORE INTO embedding_content_chunks VALUES (?, ?, ?, 0, NULL, ?)",
                workspace,
                hash,
                position,
                note.chunks[seq]);
            // Reads the count of the statement just run, where an ignored insert leaves 0. Keep it
            // directly after that insert, since any other write in between would change the
            // answer.
            if (sqlite3_changes(connection().handle()) == 0) {
                continue;  // shared content: its rows are there once
            }
            // The full-text row carries the path and file name of the note that brought the
            // content, so a later note sharing it gets no row under its own path.
            run("INSERT INTO embedding_chunks_fts VALUES (?, ?, ?, ?, ?, NULL, ?)",
                workspace,
                hash,
                position,
                note.path,
                fs::path(note.path).filename().string(),
                note.chunks[seq]);
            // Chunks beyond the end of the vectors can be found by their words but not by the
            // vector half.
            if (seq < note.vectors.size()) {
                // The 384 is written whatever the length of the vector, also when a test made a
                // table for 4 numbers.
                run("INSERT INTO embedding_content_vectors VALUES (?, ?, ?, 0, ?, ?, 384, "
                    "1)",
                    workspace,
                    hash,
                    position,
                    note.model,
                    note.chunker_version);
                // The id joins workspace, hash and position, as in "ws:h-a.md_0". The neighbour
                // query builds the same text from the metadata row to join the two tables, so a
                // change to this format would leave vectors without metadata.
                run("INSERT INTO embedding_vectors_vec (embedding_id, workspace_id, "
                    "embedding) VALUES (?, ?, ?)",
                    fmt::format("{}:{}_{}", workspace, hash, seq),
                    workspace,
                    vector_text(note.vectors[seq]));
            }
        }
        return hash;
    }

    /// The paths of chunk ids, in order.
    std::vector<std::string> paths_of(const std::vector<std::string>& chunk_ids) {
        std::vector<std::string> out;
        out.reserve(chunk_ids.size());
        for (const std::string& id : chunk_ids) {
            // at() throws for a hash that add() did not store, so an unexpected chunk ends the
            // test instead of being passed over.
            out.push_back(m_paths.at(split_chunk_id(id).hash));
        }
        return out;
    }

    // Searches the workspace that add() uses by default; notes added to another one stay out of
    // reach.
    Result<std::vector<EmbeddingChunkHit>> search(const EmbeddingSearchRequest& request) {
        return hybrid_search(connection(), "ws", request, m_engine);
    }
    Result<std::vector<EmbeddingChunkHit>> similar(const SimilarNotesRequest& request) {
        return find_similar_notes(connection(), "ws", request, m_engine);
    }

    // Counts the rows written since the connection was opened. Two equal readings show that
    // nothing between them wrote through this connection.
    int changes() { return sqlite3_total_changes(connection().handle()); }

    // Declared before the connection, and therefore destroyed after it: the database is closed
    // while its directory object still exists.
    TempDir m_dir;
    // Empty until the constructor has opened and prepared the database. connection() does not
    // check it, which holds because the constructor throws before a test could run without it.
    std::optional<Connection> m_connection;
    std::map<std::string, std::string> m_paths;  // hash → the first note's path
    Locked<EmbeddingEngineState> m_engine{"embedding engine"};
};

// Keeps the order and any repeats of the hits, so that comparing the result with a list also
// checks the ranking.
std::vector<std::string> files_of(const std::vector<EmbeddingChunkHit>& hits) {
    std::vector<std::string> out;
    out.reserve(hits.size());
    for (const EmbeddingChunkHit& hit : hits) {
        out.push_back(hit.file_id);
    }
    return out;
}

// Runs each filter through the keyword half, the vector half and the whole search, and wants the
// same notes from all three. If one half ignored a filter, its notes would slip back into the
// fused answer.
TEST_F(SearchStore, BothHalvesApplyTheSameFilters) {
    make_vector_table();
    const std::vector<float> query = embedded("apple");
    // Each note holds the word "apple" and has a vector, and the limit of 10 below exceeds the
    // five notes. A note that is missing from an answer was therefore removed by a filter, not by
    // a lack of match or room.
    const std::vector<Note> notes = {
        {"notes/a.md", {"apple pie"}, {at_distance(query, 0.1, 0)}, 100, 10},
        {"NOTES/b.md", {"apple tart"}, {at_distance(query, 0.2, 1)}, 200, 20},
        {"other/c.md", {"apple cake"}, {at_distance(query, 0.3, 2)}, 300, 30},
        {"x_y.md", {"apple jam"}, {at_distance(query, 0.4, 3)}, 400, 40},
        {"xzy.md", {"apple juice"}, {at_distance(query, 0.5, 4)}, 500, 50},
    };
    for (const Note& note : notes) {
        add(note);
    }
    struct Case {
        const char* name;
        EmbeddingSearchRequest request;
        std::set<std::string> paths;
    };
    const std::set<std::string> every{"notes/a.md", "NOTES/b.md", "other/c.md", "x_y.md", "xzy.md"};
    using List = std::vector<std::string>;
    // Starts each case from a fresh request, so no filter carries over to the next one.
    auto request = [](auto change) {
        auto out = search_request("apple", "m");
        change(out);
        return out;
    };
    const std::vector<Case> cases = {
        {"none", request([](auto&) {}), every},
        {"empty arrays",
         request([](auto& r) {
             // An empty list filters nothing, just like an absent one. An empty list of file ids
             // in particular does not mean "no file".
             r.file_ids = List{};
             r.path_prefixes = List{};
             r.excluded_file_ids = List{};
             r.excluded_path_prefixes = List{};
         }),
         every},
        {"file ids",
         request([](auto& r) {
             r.file_ids = List{"notes/a.md", "xzy.md"};
         }),
         {"notes/a.md", "xzy.md"}},
        {"prefix in any ASCII case",
         request([](auto& r) { r.path_prefixes = List{"notes/"}; }),
         {"notes/a.md", "NOTES/b.md"}},
        {"underscore is a wildcard",
         request([](auto& r) { r.path_prefixes = List{"x_"}; }),
         {"x_y.md", "xzy.md"}},
        {"ids and prefixes both hold",
         request([](auto& r) {
             // notes/a.md has a listed id but not the prefix, so only other/c.md meets both
             // conditions.
             r.file_ids = List{"notes/a.md", "other/c.md"};
             r.path_prefixes = List{"other/"};
         }),
         {"other/c.md"}},
        {"excluded ids and prefixes",
         request([](auto& r) {
             // "notes/" takes out both spellings of the folder. "x_y" matches x_y.md and, through
             // the wildcard, xzy.md as well, which leaves other/c.md.
             r.excluded_file_ids = List{"xzy.md"};
             r.excluded_path_prefixes = List{"notes/", "x_y"};
         }),
         {"other/c.md"}},
        {"modified bounds are inclusive",
         request([](auto& r) {
             // 200'000 ms is 200 s and 400'999 ms counts as 400 s. The notes at 200, 300 and 400
             // are in, those at 100 and 500 are out.
             r.modified_after = 200'000;
             r.modified_before = 400'999;
         }),
         {"NOTES/b.md", "other/c.md", "x_y.md"}},
        {"created bounds are inclusive",
         request([](auto& r) {
             // Both bounds are the same second, 20, and still let through the note created in it.
             r.created_after = 20'000;
             r.created_before = 20'000;
         }),
         {"NOTES/b.md"}},
        {"negative bounds", request([](auto& r) { r.modified_before = -1; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns the optional lists and the millisecond bounds of the request into the form both
        // halves take. search() below gets the request itself and has to settle it on its own.
        const NoteFilters filters = settle_filters(c.request);
        auto keyword = find_keyword_matches(connection(), "ws", "apple", 10, filters);
        ASSERT_TRUE(keyword) << keyword.error().message;
        auto neighbours = find_vector_neighbours(connection(), "ws", query, "m", 10, filters);
        ASSERT_TRUE(neighbours) << neighbours.error().message;
        std::vector<std::string> vector_ids;
        for (const VectorNeighbour& neighbour : *neighbours) {
            vector_ids.push_back(neighbour.chunk_id);
        }
        // Compared as sets, since the two halves rank the same notes by different measures.
        const auto keyword_paths = paths_of(*keyword);
        const auto vector_paths = paths_of(vector_ids);
        EXPECT_EQ(std::set<std::string>(keyword_paths.begin(), keyword_paths.end()), c.paths);
        EXPECT_EQ(std::set<std::string>(vector_paths.begin(), vector_paths.end()), c.paths);
        auto hits = search(c.request);
        ASSERT_TRUE(hits) << hits.error().message;
        const auto hit_paths = files_of(*hits);
        EXPECT_EQ(std::set<std::string>(hit_paths.begin(), hit_paths.end()), c.paths);
    }
}

// The table picks the k nearest vectors first; model, chunker version, active state and filters
// are applied to those k alone. An answer can therefore hold fewer than k notes, or none, although
// more distant ones would qualify.
TEST_F(SearchStore, NeighboursAreTheKNearestNarrowedAfterwards) {
    make_vector_table();
    const std::vector<float> query = embedded("query");
    add({"same.md", {"s"}, {query}});
    add({"near1.md", {"a"}, {at_distance(query, 0.2, 0)}});
    add({"near2.md", {"b"}, {at_distance(query, 0.3, 1)}});
    add({"near3.md", {"c"}, {at_distance(query, 0.4, 2)}});
    add({"far.md", {"d"}, {at_distance(query, 1.5, 3)}});
    // This note and the two after it are nearer than near1.md and each fails in one respect: the
    // model, the chunker version or the active state. They may take up places among the k nearest
    // but must not appear in an answer.
    add({"other-model.md", {"e"}, {at_distance(query, 0.05, 4)}, 100, 10, "", "other"});
    add({"old-chunker.md", {"f"}, {at_distance(query, 0.05, 5)}, 100, 10, "", "m", 3});
    add({"inactive.md", {"g"}, {at_distance(query, 0.05, 6)}, 100, 10, "", "m", 4, 0});

    // k = 10 covers all eight vectors, so the three that do not qualify are dropped and the other
    // five remain, nearest first.
    auto all = find_vector_neighbours(connection(), "ws", query, "m", 10, {});
    ASSERT_TRUE(all) << all.error().message;
    std::vector<std::string> ids;
    for (const VectorNeighbour& neighbour : *all) {
        ids.push_back(neighbour.chunk_id);
    }
    EXPECT_EQ(paths_of(ids),
              (std::vector<std::string>{"same.md", "near1.md", "near2.md", "near3.md", "far.md"}));
    ASSERT_EQ(all->size(), 5U);
    // The score is 1 / (1 + distance): 1 for the same vector, 1 / 1.2 at distance 0.2 and 1 / 2.5
    // at distance 1.5.
    EXPECT_NEAR(all->at(0).score, 1.0F, 1e-5);
    EXPECT_NEAR(all->at(1).score, 1.0F / 1.2F, 1e-5);
    EXPECT_NEAR(all->at(4).score, 1.0F / 2.5F, 1e-5);

    // The three nearest are excluded after sqlite-vec chose the five nearest,
    // among them the three vectors of other models, versions and inactive notes.
    NoteFilters excluded;
    excluded.excluded_file_ids = {"same.md", "near1.md"};
    // The five nearest are same.md at 0, the three at 0.05 and near1.md at 0.2. The filter removes
    // two of them and the other three do not qualify. near2.md at 0.3 is not brought in to fill
    // the gap.
    auto narrowed = find_vector_neighbours(connection(), "ws", query, "m", 5, excluded);
    ASSERT_TRUE(narrowed) << narrowed.error().message;
    std::vector<std::string> kept;
    for (const VectorNeighbour& neighbour : *narrowed) {
        kept.push_back(neighbour.chunk_id);
    }
    EXPECT_TRUE(paths_of(kept).empty()) << fmt::format("{}", fmt::join(paths_of(kept), ","));

    NoteFilters fewer;
    fewer.excluded_file_ids = {"same.md", "near1.md", "near2.md"};
    // With k = 8 all the vectors are candidates. Three do not qualify and three are excluded,
    // which leaves near3.md and far.md.
    auto two = find_vector_neighbours(connection(), "ws", query, "m", 8, fewer);
    ASSERT_TRUE(two) << two.error().message;
    ASSERT_EQ(two->size(), 2U);
    EXPECT_EQ(paths_of({two->at(0).chunk_id, two->at(1).chunk_id}),
              (std::vector<std::string>{"near3.md", "far.md"}));
}

TEST_F(SearchStore, TheNeighbourJoinFindsMetadataThroughTheIdIndex) {
    // Without the index on the id expression every vector found scanned the
    // whole metadata table; the plan must search it, with and without filters.
    make_vector_table();
    const std::vector<float> query = embedded("query");
    add({"a/one.md", {"a"}, {at_distance(query, 0.2, 0)}});
    add({"b/two.md", {"b"}, {at_distance(query, 0.3, 1)}});
    // Fills every filter, so the plan is checked on the statement with all its conditions. Both
    // notes pass each of them, and the same two results are expected with and without filters.
    NoteFilters every;
    every.file_ids = {"a/one.md", "b/two.md"};
    every.path_prefixes = {"a/", "b/"};
    every.excluded_file_ids = {"c.md"};
    every.excluded_path_prefixes = {"c/"};
    // These bounds are already in seconds, unlike those of a request: the notes' times of 100 and
    // 10 lie between 0 and 1000.
    every.modified_after = 0;
    every.modified_before = 1000;
    every.created_after = 0;
    every.created_before = 1000;
    for (const NoteFilters& filters : {NoteFilters{}, every}) {
        // EXPLAIN QUERY PLAN describes the statement without running it. The vector text is not
        // searched with, and the parameters can stay unbound.
        const BoundQuery bound = vector_neighbour_query("ws", "[]", "m", 5, filters);
        auto plan = connection().prepare("EXPLAIN QUERY PLAN " + bound.sql);
        ASSERT_TRUE(plan) << plan.error().message;
        std::string steps;
        // The fourth column of each plan row holds its description. A failing step ends the loop
        // like the last row does, and the missing text then fails the check below.
        while (plan->step().value_or(false)) {
            steps += plan->text(3).value_or("?") + "\n";
        }
        // This is SQLite's own wording. It contains the alias cv and the name of the index, so
        // renaming either in the query or the schema means changing it here. "<expr>" stands for a
        // key that is an expression, not a column.
        EXPECT_NE(steps.find("SEARCH cv USING INDEX idx_embedding_content_vectors_embedding_id "
                             "(<expr>=?)"),
                  std::string::npos)
            << steps;
        EXPECT_EQ(steps.find("SCAN cv"), std::string::npos) << steps;

        auto found = find_vector_neighbours(connection(), "ws", query, "m", 5, filters);
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_EQ(found->size(), 2U);
        EXPECT_EQ(paths_of({found->at(0).chunk_id, found->at(1).chunk_id}),
                  (std::vector<std::string>{"a/one.md", "b/two.md"}));
    }
}

// A place in a ranking is worth 1 / (60 + place), and the first place earns 0.05 more. The words
// of the query found in the chunk add a bonus on top.
TEST_F(SearchStore, FusesBothRankingsAndAddsTheWordBonus) {
    make_vector_table();
    const std::vector<float> query = embedded("spring tomatoes");
    add({"garden.md", {"Gardening tips for spring tomatoes"}, {at_distance(query, 0.1, 0)}});
    add({"kitchen.md", {"tomatoes in the kitchen"}, {at_distance(query, 0.2, 1)}});
    add({"vector-only.md", {"unrelated words"}, {at_distance(query, 0.3, 2)}});

    auto hits = search(search_request("spring tomatoes"));
    ASSERT_TRUE(hits) << hits.error().message;
    // garden.md is first in both halves: twice 1/61 + 0.05 makes 0.13278688, and holding both
    // words adds 0.08, which gives the 0.21278688 expected below.
    ASSERT_EQ(files_of(*hits),
              (std::vector<std::string>{"garden.md", "kitchen.md", "vector-only.md"}));
    // Both words in garden.md; only "tomatoes" in kitchen.md, which the
    // keyword half therefore misses.
    EXPECT_FLOAT_EQ(hits->at(0).score, 0.21278688F);
    // Second in the vector half alone, which gives 1 / (60 + 2), plus 0.02 for one word out of
    // two.
    EXPECT_FLOAT_EQ(hits->at(1).score, 1.0F / 62 + 0.02F);
    // Third in the vector half and without a word of the query, so the place is all it gets.
    EXPECT_FLOAT_EQ(hits->at(2).score, 1.0F / 63);

    // A query of punctuation runs no keyword statement: the vector half alone.
    auto punctuation = search(search_request("???"));
    ASSERT_TRUE(punctuation) << punctuation.error().message;
    ASSERT_EQ(files_of(*punctuation),
              (std::vector<std::string>{"garden.md", "kitchen.md", "vector-only.md"}));
    // First place in one half, 1/61 + 0.05, with no words to earn a bonus.
    EXPECT_FLOAT_EQ(punctuation->at(0).score, 0.06639344F);

    // Operators in capitals are plain words.
    for (const char* words : {"AND tomatoes OR", "NOT spring", "tomatoes NEAR"}) {
        // Passed on unquoted, "AND tomatoes OR" would be a syntax error in FTS5. Only the absence
        // of an error is checked here, not the ranking.
        SCOPED_TRACE(words);
        auto plain = search(search_request(words));
        ASSERT_TRUE(plain) << plain.error().message;
    }
    auto with_and = search(search_request("spring AND"));
    ASSERT_TRUE(with_and);
    // The keyword half wants all the words in one chunk and finds none. What remains is first
    // place in the vector half and 0.02 for "spring", one of two words.
    EXPECT_FLOAT_EQ(with_and->front().score, 0.06639344F + 0.02F);  // no chunk holds "and"
}

TEST_F(SearchStore, LimitsAndTimeBoundsOfASearch) {
    make_vector_table();
    const std::vector<float> query = embedded("tomato");
    // 25 notes, more than the default limit of 20, so the cut is visible. Note i lies at distance
    // i / 100 and was modified at second i, which lets the same notes serve for the limits and the
    // time bounds.
    for (std::size_t i = 0; i < 25; ++i) {
        add({fmt::format("n{:02}.md", i),
             {"tomato"},
             {at_distance(query, 0.01 * static_cast<double>(i), i)},
             static_cast<std::int64_t>(i)});
    }
    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t hits;
    };
    // Without a limit 20 hits come back, a limit of 0 is raised to 1, and 5 is taken as it is.
    for (const Case c : {Case{std::nullopt, 20}, Case{0, 1}, Case{5, 5}}) {
        SCOPED_TRACE(c.hits);
        auto request = search_request("tomato", "m");
        request.limit = c.limit;
        auto hits = search(request);
        ASSERT_TRUE(hits) << hits.error().message;
        EXPECT_EQ(hits->size(), c.hits);
    }
    auto after = search_request("tomato", "m");
    // The bound is cut down to whole seconds before it is compared. Taken as 2999 ms exactly, it
    // would leave out n02, modified at 2000 ms.
    after.modified_after = 2999;  // 2 s: notes n02 onwards
    after.modified_before = 3999;
    auto bounded = search(after);
    ASSERT_TRUE(bounded) << bounded.error().message;
    auto files = files_of(*bounded);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"n02.md", "n03.md"}));
}

// A hit's text is joined with the chunk before and the chunk after it, where these exist and fit.
TEST_F(SearchStore, HitsAreWidenedWithTheirNeighbours) {
    make_vector_table();
    const std::vector<float> query = embedded("needle");
    std::vector<std::string> chunks;
    chunks.reserve(7);
    for (int seq = 0; seq < 7; ++seq) {
        chunks.push_back(fmt::format("chunk {}", seq));
    }
    // Chunk 0 has no chunk before it, and chunk 5 has one on both sides. They are far enough apart
    // that their widened texts do not overlap.
    chunks[0] += " needle";
    chunks[5] += " needle";
    add({"long.md", chunks, {}});
    const std::string long_before(7000, 'p');
    // The matched chunk has 15 + 1985 = 2000 characters. The 7000 before it are left out as a
    // whole, while the short chunk after it is still joined on: a neighbour that does not fit does
    // not cost the hit its other one.
    add({"mended.md", {long_before, "matched needle " + std::string(1985, 'm'), "after"}, {}});
    add({"vectors.md", {"v"}, {at_distance(query, 0.5, 0)}});

    auto hits = search(search_request("needle"));
    ASSERT_TRUE(hits) << hits.error().message;
    std::vector<std::string> contents;
    for (const EmbeddingChunkHit& hit : *hits) {
        if (hit.file_id != "vectors.md") {
            // chunk_index is that of the matched chunk, not of the first one in the text:
            // long.md#5 begins with chunk 4.
            contents.push_back(fmt::format("{}#{}: {}", hit.file_id, hit.chunk_index, hit.content));
        }
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents,
              (std::vector<std::string>{
                  "long.md#0: chunk 0 needle\n\nchunk 1",
                  "long.md#5: chunk 4\n\nchunk 5 needle\n\nchunk 6",
                  "mended.md#1: matched needle " + std::string(1985, 'm') + "\n\nafter",
              }));
}

TEST_F(SearchStore, SearchAnswersItsFailures) {
    // Runs before make_vector_table(), so the statement cannot even be prepared and the answer
    // passes on SQLite's reason.
    auto before_indexing = search(search_request("anything"));
    ASSERT_FALSE(before_indexing);
    EXPECT_EQ(before_indexing.error().message,
              "Failed to prepare vector query: no such table: embedding_vectors_vec");

    make_vector_table();
    const std::vector<float> query = embedded("tomato");
    add({"n.md", {"tomato"}, {query}});
    // Read after the seeding. The check further down shows that the searches in between, refused
    // or answered, wrote no rows.
    const int written = changes();

    auto huge = search_request("tomato", "m");
    huge.limit = std::numeric_limits<std::uint64_t>::max();
    auto too_many = search(huge);
    ASSERT_FALSE(too_many);
    // The message is checked at both ends only; the k between them follows from how the limit is
    // turned into a number of neighbours.
    EXPECT_TRUE(too_many.error().message.starts_with(
        "Failed vector row: k value in knn query too large, provided "))
        << too_many.error().message;
    EXPECT_TRUE(too_many.error().message.ends_with(" and the limit is 4096"))
        << too_many.error().message;

    // A word of 100 KiB must not make the search fail. The vector half offers its nearest note
    // however far away it is, so n.md comes back either way.
    auto long_query = search(search_request(std::string(std::size_t{100} * 1024, 'x') + " tomato"));
    ASSERT_TRUE(long_query) << long_query.error().message;
    EXPECT_EQ(files_of(*long_query), std::vector<std::string>{"n.md"});

    auto similar_huge = similar_request("tomato", "m");
    similar_huge.limit = std::numeric_limits<std::uint64_t>::max();
    auto similar_too_many = similar(similar_huge);
    ASSERT_FALSE(similar_too_many);
    EXPECT_TRUE(similar_too_many.error().message.starts_with("Failed vector row: k value"));

    EXPECT_EQ(changes(), written);

    **m_engine.lock() = EmbeddingEngineState{};
    // The engine state above has no model, so the query cannot be embedded, although the table and
    // a matching note exist. This part comes last because nothing after it could search.
    auto no_model = search(search_request("tomato"));
    ASSERT_FALSE(no_model);
    EXPECT_EQ(no_model.error().message, "Failed to embed query: Model not loaded or not available");
    auto no_model_similar = similar(similar_request("tomato"));
    ASSERT_FALSE(no_model_similar);
    EXPECT_EQ(no_model_similar.error().message,
              "Failed to embed query: Model not loaded or not available");
}

// The table takes 4 numbers and the model gives 384. sqlite-vec compares the sizes when the
// statement runs, so the failure comes from reading a row, not from preparing the query.
TEST_F(SearchStore, AQueryOfAnotherDimensionAnswersSqliteVecsMessage) {
    make_vector_table(4);
    add({"n.md", {"tomato"}, {{1, 0, 0, 0}}});
    for (const bool similar_notes : {false, true}) {
        SCOPED_TRACE(similar_notes);
        auto answer =
            similar_notes ? similar(similar_request("tomato")) : search(search_request("tomato"));
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().message.starts_with("Failed vector row: "))
            << answer.error().message;
        EXPECT_NE(answer.error().message.find("384"), std::string::npos) << answer.error().message;
    }
}

// The number of neighbours asked for is three times the limit: 3 x 15 = 45 by default, and 3 x 1 =
// 3 for a limit of 0, which counts as 1.
TEST_F(SearchStore, SimilarNotesWalksThreeNeighboursPerHit) {
    make_vector_table();
    const std::vector<float> query = embedded("similar");
    // 46 notes: the k nearest are excluded, the next one is not.
    std::vector<std::string> excluded;
    for (std::size_t i = 0; i < 46; ++i) {
        const std::string path = fmt::format("n{:02}.md", i);
        // Names follow nearness: n00 lies at distance 0 and n45 at 0.045, so the first k paths are
        // the k nearest notes.
        add({path, {"t"}, {at_distance(query, 0.001 * static_cast<double>(i), i)}});
        excluded.push_back(path);
    }
    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t asked;  // k
    };
    for (const Case c : {Case{std::nullopt, 45}, Case{0, 3}}) {
        SCOPED_TRACE(c.asked);
        auto request = similar_request("similar", "m");
        request.limit = c.limit;
        // Excluding exactly the k nearest leaves nothing, although the next note is allowed: it
        // was not among the neighbours fetched. A larger k would show up here as a hit.
        request.excluded_file_ids = std::vector<std::string>(
            excluded.begin(), excluded.begin() + static_cast<std::ptrdiff_t>(c.asked));
        auto none = similar(request);
        ASSERT_TRUE(none) << none.error().message;
        EXPECT_TRUE(none->empty());
        // Gives back the last of the k, which has to be the one hit. Only the request's copy of
        // the list shrinks, so excluded can still be indexed below.
        request.excluded_file_ids->pop_back();
        auto one = similar(request);
        ASSERT_TRUE(one) << one.error().message;
        EXPECT_EQ(files_of(*one), std::vector<std::string>{excluded[c.asked - 1]});
    }
    auto unlimited = similar_request("similar", "m");
    auto fifteen = similar(unlimited);
    ASSERT_TRUE(fifteen);
    EXPECT_EQ(fifteen->size(), 15U);
}

TEST_F(SearchStore, SimilarNotesKeepsTheSimilarEnoughAndNeverTheExcludedNote) {
    make_vector_table();
    const std::vector<float> query = embedded("similar");
    add({"close.md", {"close"}, {at_distance(query, 0.4, 0)}});
    add({"far.md", {"far"}, {at_distance(query, 0.6, 1)}});
    add({"opposite.md", {"opposite"}, {at_distance(query, 1.2, 2)}});
    // Shares its content with zz-copy.md, so one stored vector belongs to two notes. A hit on it
    // must not be given the name of the excluded one.
    add({"me.md", {"mine"}, {query}, 100, 10, "shared"});
    add({"zz-copy.md", {"mine"}, {query}, 100, 10, "shared"});

    auto half = similar_request("similar", "m");
    // Similarity is 1 minus the distance: close.md has 0.6 and passes, far.md has 0.4 and does
    // not.
    half.min_similarity = 0.5;
    half.excluded_file_ids = std::vector<std::string>{"me.md", "zz-copy.md"};
    auto kept = similar(half);
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_EQ(files_of(*kept), std::vector<std::string>{"close.md"});
    // The score here is the similarity itself, 1 - 0.4, and not the 1 / (1 + distance) of the
    // neighbour query, which would be about 0.71.
    EXPECT_NEAR(kept->front().score, 0.6F, 1e-5);

    auto by_default = similar_request("similar", "m");
    // A field for a single note, apart from the list used above. min_similarity stays unset, and
    // the default lets through 0.4 but not -0.2.
    by_default.exclude_file_id = "me.md";
    auto answered = similar(by_default);
    ASSERT_TRUE(answered) << answered.error().message;
    const auto files = files_of(*answered);
    EXPECT_EQ(std::count(files.begin(), files.end(), "me.md"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), "opposite.md"), 0);  // similarity -0.2
    EXPECT_NE(std::find(files.begin(), files.end(), "far.md"), files.end());

    // No stored vector belongs to this model name. That is an empty answer, not a failure, since
    // the engine can still embed the query.
    auto another_model = similar_request("similar", "other");
    auto empty = similar(another_model);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vellaris::sqlite::embeddings
