// Hybrid search and similar notes through vellaris-invoke, as the interface
// calls them: a data folder, the test model and notes indexed for real.

#include <array>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "sqlite/raw_database.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

const fs::path FIXTURES(VELLARIS_EMBEDDING_FIXTURES);

// Gives the error text or, for an answer without one, "answered " and the whole answer. A
// comparison with an expected message then fails showing what came instead.
std::string err(const ordered& answer) {
    return answer.contains("err") ? answer["err"].get<std::string>() : "answered " + answer.dump();
}

// Works out the hash that chunk ids begin with, apart from the code under test. Each digest byte
// becomes two lowercase hex digits, so the 32 bytes of SHA-256 give 64 characters; without the
// zero padding, small bytes would shorten the id.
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

// Gives each test its own data folder, workspace and session. The session lasts for the whole
// test, so a model loaded by one call is there for the calls that follow until it is unloaded.
class SearchInvoke : public ::testing::Test {
protected:
    // The parent folder is made first because a recursive copy creates its target but not the
    // missing folders above it. Members are built before this body runs, so m_session already
    // exists here and the model need only be in place by the first call that uses it.
    SearchInvoke() {
        fs::create_directories(m_model.parent_path());
        fs::copy(FIXTURES / "Qdrant/all-MiniLM-L6-v2", m_model, fs::copy_options::recursive);
        fs::create_directories(m_workspace);
    }

    ordered call(const std::string& command, const ordered& args) {
        return m_session.call(command, args);
    }

    ordered search(const std::string& query, const std::string& workspace_path) {
        return call("search_workspace_embeddings",
                    {{"workspaceId", "ws"},
                     {"workspacePath", workspace_path},
                     {"request", {{"query", query}, {"modelName", "all-MiniLM-L6-v2"}}}});
    }

    // Has to be the first call of a session: the expected answer carries id 1.
    void load_model() {
        ASSERT_EQ(call("load_embedding_model",
                       {{"modelPath", m_model.string()}, {"modelName", "all-MiniLM-L6-v2"}})
                      .dump(),
                  R"({"id":1,"ok":null})");
    }

    // Members are built in the order declared, and each path uses ones above it: m_model needs
    // m_data, and m_session needs m_data and m_diagnostics. Destruction runs the other way, so the
    // session ends before the folder it works in goes.
    TempDir m_dir;
    fs::path m_data = m_dir.path() / "data";
    fs::path m_workspace = m_dir.path() / "workspace";
    fs::path m_diagnostics = m_dir.path() / "diagnostics.txt";
    fs::path m_model = m_data / "models/Qdrant/all-MiniLM-L6-v2";
    StdioSession m_session{
        {"--data-dir", m_data.string(), "--diagnostics-out", m_diagnostics.string()}};
};

TEST_F(SearchInvoke, FindsAnIndexedNoteByMeaningAndWords) {
    load_model();
    // The model is loaded but nothing has been indexed, so the vector table does not exist yet.
    // The search reports SQLite's error instead of an empty list.
    EXPECT_EQ(err(search("tomatoes", m_workspace.string())),
              "Failed to prepare vector query: no such table: embedding_vectors_vec");

    // Short enough to be a single chunk, and free of characters that JSON would escape, so it can
    // be pasted unchanged into the expected answer below.
    const std::string text = "Gardening tips for spring tomatoes";
    m_dir.write("workspace/garden.md", text);
    ASSERT_EQ(call("index_workspace_embeddings",
                   {{"workspaceId", "ws"},
                    {"workspacePath", m_workspace.string()},
                    {"fileIds", {"garden.md"}},
                    {"modelName", "all-MiniLM-L6-v2"}})["ok"]
                  .dump(),
              R"({"indexed":1,"errors":[]})");

    const ordered found = search("tomatoes", m_workspace.string());
    ASSERT_TRUE(found.contains("ok")) << found;
    ASSERT_EQ(found["ok"].size(), 1U) << found;
    ordered hit = found["ok"][0];
    // The two times differ from run to run: their type is checked, then they are removed so that
    // the rest can be compared as exact text, field order included.
    EXPECT_TRUE(hit["created_at"].is_number_integer()) << hit;
    EXPECT_TRUE(hit["modified_at"].is_number_integer()) << hit;
    hit.erase("created_at");
    hit.erase("modified_at");
    // The score is the sum of two parts. The note is first in both the keyword and the vector
    // list, which fuses to 0.13278688, and the query word found in the text adds a bonus of 0.08,
    // giving 0.21278688. The id is the hash of the text, an underscore and chunk number 0.
    EXPECT_EQ(
        hit.dump(),
        fmt::format(R"({{"id":"{}_0","file_id":"garden.md","content":"{}","score":0.21278688,)"
                    R"("chunk_index":0,"total_chunks":1,"heading":null,"title":"garden.md"}})",
                    sha256_hex(text),
                    text));

    // The query is the note's own text, so both have practically the same embedding and the note
    // passes even a floor of 0.99.
    const ordered similar =
        call("search_similar_notes",
             {{"workspaceId", "ws"},
              {"workspacePath", m_workspace.string()},
              {"request",
               {{"query", text}, {"modelName", "all-MiniLM-L6-v2"}, {"minSimilarity", 0.99}}}});
    ASSERT_TRUE(similar.contains("ok")) << similar;
    ASSERT_EQ(similar["ok"].size(), 1U) << similar;
    EXPECT_EQ(similar["ok"][0]["file_id"], "garden.md");

    // Without a model the search fails, though its words alone would match.
    ASSERT_TRUE(call("unload_embedding_model", ordered::object()).contains("ok"));
    EXPECT_EQ(err(search("tomatoes", m_workspace.string())),
              "Failed to embed query: Model not loaded or not available");
}

TEST_F(SearchInvoke, BlankWorkspaceArgumentsAreRefusedBeforeAnyWork) {
    // Taken before the calls so that the later check asks whether they added anything, whatever
    // the file held at the start.
    const std::string diagnostics_before = read_bytes(m_diagnostics);
    EXPECT_EQ(err(search("tomatoes", " ")), "Workspace ID and path cannot be empty");
    EXPECT_EQ(err(call("search_similar_notes",
                       {{"workspaceId", "ws"},
                        {"workspacePath", " "},
                        {"request", {{"query", "x"}, {"modelName", "m"}}}})),
              "Workspace ID and path cannot be empty");
    // U+3000 is the ideographic space, so blank covers Unicode spaces and not just ASCII ones.
    // Here the id is blank and the path is not: one blank argument is enough for a refusal.
    EXPECT_EQ(err(call("search_similar_notes",
                       {{"workspaceId", "\u3000"},
                        {"workspacePath", "/w"},
                        {"request", {{"query", "x"}, {"modelName", "m"}}}})),
              "Workspace ID and path cannot be empty");
    // Neither the store nor the engine was reached: no schema line, no database.
    EXPECT_EQ(read_bytes(m_diagnostics), diagnostics_before);
    EXPECT_FALSE(fs::exists(m_data / "vellaris.sqlite"));

    // Both workspace arguments are filled in this time, so the refusal comes from the request
    // itself and names the missing field.
    EXPECT_EQ(
        err(call(
            "search_similar_notes",
            {{"workspaceId", "ws"}, {"workspacePath", "/w"}, {"request", {{"modelName", "m"}}}})),
        "invalid args `request` for command `search_similar_notes`: missing field `query`");
}

}  // namespace
}  // namespace vellaris::testing
