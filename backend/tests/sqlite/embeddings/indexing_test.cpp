/*
 * Tests index_documents and its helpers directly, without the app around them. The Indexing
 * fixture holds a temporary workspace, a SQLite file and an engine that starts empty; a test
 * writes notes, calls index and reads the tables back through rows, count and content_rows.
 * Documents refer to content by the hash of their text, and chunks, vectors and full-text rows
 * hang on that hash, so several tests check how these rows are shared, replaced and removed.
 * load_model has to come before notes are embedded. The last test fills the tables by hand to try
 * has_complete_embeddings.
 */
#include "sqlite/embeddings/store/indexing.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "sqlite/connection.hpp"
#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite::embeddings {
namespace {

namespace fs = std::filesystem;
using testing::RawDatabase;
using testing::TempDir;

const fs::path SMALL_MODEL = fs::path(VELLARIS_EMBEDDING_FIXTURES) / "Qdrant/all-MiniLM-L6-v2";

// Gives the form in which the store keeps a content's hash, 64 characters for the 32 bytes of
// SHA-256. {:02x} keeps leading zeros; without it a byte such as 0x0a would lose a digit.
std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

TEST(IndexingValues, MarkdownNamesBatchesVectorsAndTimes) {
    // The extension is matched in upper and lower case, and a trailing slash is ignored. In "..md"
    // the stem is a dot and the extension md, while ".md" is a name that starts with a dot and has
    // no extension.
    const struct {
        const char* path;
        bool markdown;
    } names[] = {
        {"/ws/n.md", true},
        {"/ws/ok.MD", true},
        {"/ws/a/x.Md", true},
        {"/ws/x.md/", true},
        {"/ws/..md", true},
        {"/ws/notes.markdown", false},
        {"/ws/noext", false},
        {"/ws/.md", false},
        {"/ws/..", false},
        {"/ws/md", false},
    };
    for (const auto& c : names) {
        EXPECT_EQ(is_markdown_path(c.path), c.markdown) << c.path;
    }

    // The batch size follows the average chunk length, bytes / chunks: 3 * 499 over 3 chunks is
    // 499 and still gets 128, while 500 gets 64, 1000 gets 32 and 2000 gets 16. The cases sit on
    // both sides of each step.
    const struct {
        std::size_t bytes;
        std::size_t chunks;
        std::size_t batch;
    } batches[] = {
        {3 * 499, 3, 128}, {500, 1, 64}, {999, 1, 64}, {1000, 1, 32}, {1999, 1, 32}, {2000, 1, 16}};
    for (const auto& c : batches) {
        EXPECT_EQ(embedding_batch_size(c.bytes, c.chunks), c.batch) << c.bytes << "/" << c.chunks;
    }

    // JSON has no NaN or infinity, so both become null. 0.1F has to print as 0.1; widened to
    // double first, its shortest exact form would be 0.10000000149011612.
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<float> vector;
        const char* json;
    } vectors[] = {
        {{0.5F, -1.0F, 0.25F}, "[0.5,-1,0.25]"},
        {{0.1F, 1e-5F, 3.4028235e38F}, "[0.1,1e-05,3.4028235e+38]"},
        {{std::nanf(""), -infinity}, "[null,null]"},
        {{}, "[]"},
    };
    for (const auto& c : vectors) {
        EXPECT_EQ(vector_json(c.vector), c.json);
    }

    using std::chrono::nanoseconds;
    // The unit is chosen before rounding: 999,999,999 ns is under a second, so it is shown in
    // milliseconds, and 999.999999 then rounds to 1000.00ms.
    const struct {
        std::int64_t nanos;
        const char* text;
    } times[] = {
        {2'350'000'000, "2.35s"},
        {840'120'000, "840.12ms"},
        {1'500, "1.50\u00b5s"},
        {999, "999.00ns"},
        {0, "0.00ns"},
        {999'999'999, "1000.00ms"},
    };
    for (const auto& c : times) {
        EXPECT_EQ(format_elapsed(nanoseconds(c.nanos)), c.text);
    }

    EXPECT_EQ(format_average(3000, 3), "1000");
    EXPECT_EQ(format_average(5, 2), "2");  // 2.5: ties go to even
    // 3.5 goes up to 4, the even neighbour, where 2.5 went down.
    EXPECT_EQ(format_average(7, 2), "4");
    // Without chunks there is nothing to divide by, and the answer is a plain 0.
    EXPECT_EQ(format_average(0, 0), "0");
}

// A workspace, a database and an engine, driven through index_documents.
class Indexing : public ::testing::Test {
protected:
    // Runs before each test body, and so before a test opens the database.
    Indexing() { register_vector_extension(); }

    // Replaces the whole state while engine holds the lock on m_engine. A test that leaves this
    // call out runs with an empty engine.
    void load_model() {
        auto pipeline = build_pipeline(SupportedModel::Small, SMALL_MODEL);
        ASSERT_TRUE(pipeline) << pipeline.error().message;
        auto engine = m_engine.lock();
        ASSERT_TRUE(engine);
        **engine = EmbeddingEngineState{*pipeline, "all-MiniLM-L6-v2", SMALL_MODEL.string()};
    }

    fs::path write(const std::string& id, std::string_view text) {
        return m_dir.write("ws/" + id, text);
    }

    // model is the label stored with the vectors. It needn't match the loaded engine's name: "m"
    // works while the engine is called all-MiniLM-L6-v2, so a test can change the model without
    // loading another one.
    Result<IndexEmbeddingsResult> index(const std::vector<std::string>& ids,
                                        const std::string& model = "m") {
        return index_documents(
            m_database, IndexEmbeddingsRequest{"w", workspace().string(), ids, model}, m_engine);
    }

    fs::path workspace() const { return m_dir.path() / "ws"; }

    // Opens the file anew for each query, so it sees what index_documents has committed. Columns
    // are joined by | and each row ends in a newline, with NULL spelled out.
    std::string rows(const std::string& sql) {
        RawDatabase raw(m_database);
        return raw.rows(sql);
    }

    // where is pasted into the SQL as it stands; the default 1 is true for every row. The
    // workspace w is the one that index sends.
    std::string count(const std::string& table, const std::string& where = "1") {
        return rows(
            fmt::format("SELECT COUNT(*) FROM {} WHERE workspace_id = 'w' AND {}", table, where));
    }

    /// "chunks vectors fts vec" for one content.
    std::string content_rows(const std::string& hash) {
        std::string out;
        for (const char* table :
             {"embedding_content_chunks", "embedding_content_vectors", "embedding_chunks_fts"}) {
            out += count(table, "hash = '" + hash + "'");
        }
        // Before the first vector there is no vector table.
        if (rows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'embedding_vectors_vec'") ==
            "0\n") {
            return out + "0\n";
        }
        // The first 67 characters of a vector id are "w:" (2), the hash (64) and "_" (1), and the
        // chunk's index follows. Comparing that prefix picks out the vectors of this one content.
        out += count("embedding_vectors_vec", "substr(embedding_id, 1, 67) = 'w:" + hash + "_'");
        return out;
    }

    TempDir m_dir;
    fs::path m_database = m_dir.path() / "vellaris.sqlite";
    Locked<EmbeddingEngineState> m_engine{"embedding engine"};
};

// Writes one line per error in the order of the result, so a single comparison checks ids,
// messages and order.
std::string errors_of(const IndexEmbeddingsResult& result) {
    std::string out;
    for (const EmbeddingFileError& entry : result.errors) {
        out += entry.id + ": " + entry.error + "\n";
    }
    return out;
}

// Splits into two chunks, at "# Shared" and at "## More", which is why the counts below are 2.
const std::string LONG_TEXT =
    "# Shared\nThis text is long enough to be chunked and embedded.\n## More\nbody";

TEST_F(Indexing, NotesWithEqualTextShareOneContentUntilOneChanges) {
    load_model();
    write("a.md", LONG_TEXT);
    write("b.md", LONG_TEXT);
    const std::string shared = sha256_hex(LONG_TEXT);
    auto first = index({"a.md"});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->indexed, 1);
    EXPECT_EQ(content_rows(shared), "2\n2\n2\n2\n");
    // b.md has the same hash as a.md, so this call adds a document but no content, chunk or
    // vector.
    auto second = index({"b.md"});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(count("embedding_content"), "1\n");
    EXPECT_EQ(content_rows(shared), "2\n2\n2\n2\n");
    // A comparison yields 1 in SQLite when it holds, so the last column shows that both documents
    // refer to the shared content.
    EXPECT_EQ(
        rows("SELECT path, title, hash = '" + shared + "' FROM embedding_documents ORDER BY path"),
        "a.md|Shared|1\nb.md|Shared|1\n");

    // A note without a level-1 heading is titled by its file name.
    const std::string edited = "Edited text without any heading, long enough.";
    // a.md moves to new content while b.md still uses the shared text, so the shared rows have to
    // stay.
    write("a.md", edited);
    ASSERT_TRUE(index({"a.md"}));
    EXPECT_EQ(content_rows(shared), "2\n2\n2\n2\n");
    EXPECT_EQ(content_rows(sha256_hex(edited)), "1\n1\n1\n1\n");
    EXPECT_EQ(count("embedding_content"), "2\n");
    EXPECT_EQ(rows("SELECT DISTINCT title FROM embedding_chunks_fts WHERE hash = '" +
                   sha256_hex(edited) + "'"),
              "a.md\n");

    // Once b.md changes too, nothing uses the shared text any more.
    write("b.md", edited);
    ASSERT_TRUE(index({"b.md"}));
    EXPECT_EQ(content_rows(shared), "0\n0\n0\n0\n");
    EXPECT_EQ(count("embedding_content"), "1\n");
}

TEST_F(Indexing, AnotherModelReEmbedsAndAShortNoteLosesItsChunks) {
    load_model();
    write("a.md", LONG_TEXT);
    const std::string hash = sha256_hex(LONG_TEXT);
    ASSERT_TRUE(index({"a.md"}, "m1"));
    // Repeating the call under the same label leaves two vectors. Grouping by model then shows
    // that m2 replaces those of m1 and doesn't add two more beside them.
    ASSERT_TRUE(index({"a.md"}, "m1"));
    EXPECT_EQ(rows("SELECT model, COUNT(*) FROM embedding_content_vectors GROUP BY model"),
              "m1|2\n");
    ASSERT_TRUE(index({"a.md"}, "m2"));
    EXPECT_EQ(rows("SELECT model, COUNT(*) FROM embedding_content_vectors GROUP BY model"),
              "m2|2\n");
    EXPECT_EQ(content_rows(hash), "2\n2\n2\n2\n");

    // The new text is recorded as content under its own hash but gets no chunks, and being short
    // is not an error. The hash covers the text as written, with its spaces and newline.
    write("a.md", "  now too short  \n");
    auto shortened = index({"a.md"}, "m2");
    ASSERT_TRUE(shortened) << shortened.error().message;
    EXPECT_EQ(shortened->indexed, 1);
    EXPECT_EQ(content_rows(hash), "0\n0\n0\n0\n");
    EXPECT_EQ(count("embedding_content"), "1\n");
    EXPECT_EQ(rows("SELECT hash = '" + sha256_hex("  now too short  \n") +
                   "', embedding_error FROM embedding_documents"),
              "1|NULL\n");
}

TEST_F(Indexing, ConcurrentCallsIndexingEqualTextsBothSucceed) {
    load_model();
    std::vector<std::string> left;
    std::vector<std::string> right;
    for (int i = 0; i < 6; ++i) {
        left.push_back(fmt::format("left{}.md", i));
        right.push_back(fmt::format("right{}.md", i));
        write(left.back(), LONG_TEXT);
        write(right.back(), LONG_TEXT);
    }
    // Starts as a failure, so the assertion below would catch a thread that never set it.
    Result<IndexEmbeddingsResult> left_result = fail("not run");
    std::thread other([&] { left_result = index(left); });
    auto right_result = index(right);
    // left_result belongs to the other thread until join, so it isn't read earlier. The assertions
    // wait too: returning from the test with a joinable thread would end the program.
    other.join();
    ASSERT_TRUE(left_result) << left_result.error().message;
    ASSERT_TRUE(right_result) << right_result.error().message;
    EXPECT_EQ(left_result->indexed + right_result->indexed, 12);
    // Twelve notes were indexed, but their one text is stored once, as two chunks, whichever call
    // came first.
    EXPECT_EQ(content_rows(sha256_hex(LONG_TEXT)), "2\n2\n2\n2\n");
}

TEST_F(Indexing, IdsThatLeaveTheWorkspaceAreNeverRead) {
    load_model();
    // The file exists and is long enough to be indexed, so it is the path check that has to keep
    // it out.
    const fs::path outside = m_dir.write("outside.md", LONG_TEXT);
    write("real.md", LONG_TEXT);
    // A link whose target lies inside the workspace is followed, and the note is stored under the
    // link's own name. By contrast "./real.md" is refused although it names a file inside.
    fs::create_symlink(workspace() / "real.md", workspace() / "link.md");
    auto result =
        index({"../outside.md", outside.string(), "a/../../outside.md", "./real.md", "link.md"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->indexed, 1);
    const std::string refused =
        ": Failed to read file metadata: path must stay within the workspace\n";
    EXPECT_EQ(errors_of(*result),
              "../outside.md" + refused + outside.string() + refused + "a/../../outside.md" +
                  refused + "./real.md" + refused);
    EXPECT_EQ(rows("SELECT path FROM embedding_documents"), "link.md\n");
}

TEST_F(Indexing, UnreadableNotesBecomeErrorEntriesAndTheRestIsIndexed) {
    load_model();
    // The ids fail at different points. invalid.md starts with bytes that UTF-8 doesn't allow,
    // folder.md passes the metadata step but can't be read as a file, and loop.md links to itself,
    // so even its metadata fails. plain.txt is passed over without an error.
    write("invalid.md", "\xff\xfe not UTF-8 at all, but long enough");
    fs::create_directories(workspace() / "folder.md");
    fs::create_symlink("loop.md", workspace() / "loop.md");
    // The mark is the three bytes EF BB BF. Dropping them before hashing would give another hash
    // than the one expected below.
    const std::string with_mark = "\xef\xbb\xbf# Marked\nA byte-order mark stays in the hash.";
    write("bom.md", with_mark);
    write("vanish.md", LONG_TEXT);
    fs::remove(workspace() / "vanish.md");
    auto result = index({"invalid.md", "folder.md", "loop.md", "bom.md", "vanish.md", "plain.txt"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->indexed, 1);
    EXPECT_EQ(errors_of(*result),
              "invalid.md: Failed to read file: stream did not contain valid UTF-8\n"
              "folder.md: Failed to read file: Is a directory (os error 21)\n"
              "loop.md: Failed to read file metadata: Too many levels of symbolic links (os error "
              "40)\n"
              "vanish.md: Failed to read file metadata: No such file or directory (os error 2)\n");
    EXPECT_EQ(rows("SELECT path, hash FROM embedding_documents"),
              "bom.md|" + sha256_hex(with_mark) + "\n");
}

TEST_F(Indexing, FileTimesBeforeNineteenSeventyBecomeNow) {
    load_model();
    const fs::path note = write("a.md", LONG_TEXT);
    const auto set_mtime = [&](std::int64_t seconds) {
        // utimensat takes the access time first and the modification time second; both get the
        // same value here.
        const std::array<timespec, 2> times{timespec{seconds, 0}, timespec{seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times.data(), 0), 0);
    };
    set_mtime(1000);
    ASSERT_TRUE(index({"a.md"}));
    EXPECT_EQ(rows("SELECT modified_at FROM embedding_documents"), "1000\n");

    // Taken before the call and in whole seconds like the stored value, so the time recorded by
    // the call should be equal or later.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // -100 lies 100 seconds before 1970. The text hasn't changed since the first call, so this
    // also shows that modified_at is updated when there is nothing new to embed.
    set_mtime(-100);
    ASSERT_TRUE(index({"a.md"}));
    // stoll stops at the newline that ends the row.
    EXPECT_GE(std::stoll(rows("SELECT modified_at FROM embedding_documents")), before);
}

TEST_F(Indexing, WithoutAModelTheFirstNoteToEmbedEndsTheCallAndTheNextCallRepairsIt) {
    write("short.md", "tiny note");
    write("long.md", LONG_TEXT);
    ::testing::internal::CaptureStdout();
    // short.md needs no model and is recorded first. long.md does need one, and its failure
    // becomes the error of the whole call, not an entry in errors.
    auto failed = index({"short.md", "long.md"});
    // The capture ends before the first assertion, since an early return would leave stdout
    // redirected.
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "Failed to generate embeddings: Model not loaded or not available");
    EXPECT_EQ(output.find("[embeddings] requested"), std::string::npos) << output;
    // Both documents were recorded; the long one has no chunks yet.
    EXPECT_EQ(rows("SELECT path FROM embedding_documents ORDER BY path"), "long.md\nshort.md\n");
    EXPECT_EQ(content_rows(sha256_hex(LONG_TEXT)), "0\n0\n0\n0\n");

    load_model();
    // Notes and hashes are the same as before, so the call has to notice that the chunks are
    // missing and not stop at the recorded document.
    auto repaired = index({"short.md", "long.md"});
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired->indexed, 2);
    EXPECT_EQ(content_rows(sha256_hex(LONG_TEXT)), "2\n2\n2\n2\n");
}

TEST_F(Indexing, CompletenessAnswersAsTheVectorIdPrefixCount) {
    // The check looks vectors up by id; the former form counted every stored
    // id beginning with "{workspace}:{hash}_". Both must agree on each state
    // the store can hold. LIKE's wildcards in the workspace id stay literal.
    struct Vector {
        std::string id;
        // Goes into the workspace_id column. It is kept apart from id because one case needs the
        // two to name different workspaces.
        std::string partition;
    };
    // chunks is the number of chunk and metadata rows, vectors what the vector table holds. In the
    // last case "wxy:h_1" would match LIKE 'w%_:h_%', with % taking x and _ taking y, while
    // "w%_:hh_1" differs from the prefix "w%_:h_" in its sixth character.
    const struct {
        const char* state;
        int chunks;
        const char* model;
        bool vector_table;
        std::vector<Vector> vectors;
        bool complete;
    } cases[] = {
        {"no chunks", 0, "m", true, {}, false},
        {"every vector", 2, "m", true, {{"w%_:h_0", "w%_"}, {"w%_:h_1", "w%_"}}, true},
        {"one vector missing", 2, "m", true, {{"w%_:h_0", "w%_"}}, false},
        {"no vector table", 2, "m", false, {}, false},
        {"metadata of another model",
         2,
         "m2",
         true,
         {{"w%_:h_0", "w%_"}, {"w%_:h_1", "w%_"}},
         false},
        {"a vector of another workspace's partition",
         2,
         "m",
         true,
         {{"w%_:h_0", "w%_"}, {"w%_:h_1", "other"}},
         false},
        {"vectors of a longer hash and of a look-alike workspace",
         2,
         "m",
         true,
         {{"w%_:h_0", "w%_"}, {"w%_:hh_1", "w%_"}, {"wxy:h_1", "wxy"}},
         false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A new file for each case, c0.sqlite, c1.sqlite and so on, so that no rows carry over.
        auto connection = Connection::open(m_dir.path() / fmt::format("c{}.sqlite", index++));
        ASSERT_TRUE(connection) << connection.error().message;
        ASSERT_TRUE(initialize_database(*connection));
        if (c.vector_table) {
            ASSERT_TRUE(ensure_vector_table(*connection, 2));
        }
        // Chunk and metadata rows are written in pairs, so a case is incomplete through its
        // vectors, its model or having no chunks at all.
        for (std::int64_t seq = 0; seq < c.chunks; ++seq) {
            ASSERT_TRUE(connection->run("INSERT INTO embedding_content_chunks VALUES ('w%_', 'h', "
                                        "?, 0, NULL, 'text')",
                                        seq));
            ASSERT_TRUE(connection->run("INSERT INTO embedding_content_vectors VALUES ('w%_', "
                                        "'h', ?, 0, ?, 4, 2, 1)",
                                        seq,
                                        std::string_view(c.model)));
        }
        for (const Vector& vector : c.vectors) {
            // The vector has two components to match the table made by ensure_vector_table with 2.
            ASSERT_TRUE(connection->run("INSERT INTO embedding_vectors_vec (embedding_id, "
                                        "workspace_id, embedding) VALUES (?, ?, '[1.0,0.0]')",
                                        vector.id,
                                        vector.partition));
        }
        auto complete = has_complete_embeddings(*connection, "w%_", "h", "m");
        ASSERT_TRUE(complete) << c.state << ": " << complete.error().message;
        EXPECT_EQ(*complete, c.complete) << c.state;
        // The prefix count is compared just where it can agree: without the table the query would
        // fail, with no chunks 0 == 0 would read as complete, and the count knows nothing of
        // models. string_view makes == compare the text and not the pointers.
        if (c.vector_table && c.chunks > 0 && std::string_view(c.model) == "m") {
            auto prefixed = connection->query(
                "SELECT COUNT(*) FROM embedding_vectors_vec WHERE workspace_id = 'w%_' AND "
                "substr(embedding_id, 1, length('w%_:h_')) = 'w%_:h_'");
            ASSERT_TRUE(prefixed && prefixed->step().value_or(false)) << c.state;
            // -1 stands for a failed read and equals no chunk count.
            EXPECT_EQ(prefixed->integer(0).value_or(-1) == c.chunks, c.complete) << c.state;
        }
    }
}

}  // namespace
}  // namespace vellaris::sqlite::embeddings
