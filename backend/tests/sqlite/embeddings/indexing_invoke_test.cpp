/*
 * Runs workspace indexing end to end: a StdioSession works on a temporary data folder, and the
 * tests call its commands and check the JSON answers. The fixture copies a model below the data
 * folder, and load_model has to be called before notes are embedded. index sends the request and
 * summary reads back the latest summary line from the diagnostics file, while per-file errors are
 * looked for in the session's error output. One test follows a note through indexing, chunk lookup
 * and stale detection; the other covers short, skipped, missing and empty input.
 */
#include <array>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "sqlite/raw_database.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

const fs::path FIXTURES(VELLARIS_EMBEDDING_FIXTURES);

// Anything but a success becomes a string holding the whole answer, so a comparison fails with the
// reason in its message and nothing throws.
ordered ok(const ordered& answer) {
    return answer.contains("ok") ? answer["ok"] : ordered("error: " + answer.dump());
}
// The mirror of ok: an unexpected success comes back as text that matches no expected error.
std::string err(const ordered& answer) {
    return answer.contains("err") ? answer["err"].get<std::string>() : "answered " + answer.dump();
}

// digest has room for the longest digest OpenSSL produces; length says how much was written, 32
// bytes for SHA-256, which gives 64 hex digits.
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

/// The last line of `text` that begins with `prefix`, or "".
std::string last_line_with(const std::string& text, const std::string& prefix) {
    std::string found;
    std::size_t start = 0;
    while (start < text.size()) {
        // find gives npos when no newline follows, and min turns that into the end of the text, so
        // an unterminated last line counts too. For "a\nb" the lines are [0,1) and [2,3), and
        // start = 4 ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.starts_with(prefix)) {
            found = line;
        }
        start = end + 1;
    }
    return found;
}

class IndexingInvoke : public ::testing::Test {
protected:
    IndexingInvoke() {
        // Members are built before this body runs, so the session already exists when the model is
        // copied. fs::copy creates just the last directory, so its parents have to be there first.
        fs::create_directories(m_model.parent_path());
        fs::copy(FIXTURES / "Qdrant/all-MiniLM-L6-v2", m_model, fs::copy_options::recursive);
        fs::create_directories(m_workspace);
    }

    void load_model() {
        ASSERT_EQ(ok(m_session.call(
                      "load_embedding_model",
                      {{"modelPath", m_model.string()}, {"modelName", "all-MiniLM-L6-v2"}})),
                  nullptr);
    }

    ordered index(const ordered& ids, const std::string& workspace_id = "ws") {
        return m_session.call("index_workspace_embeddings",
                              {{"workspaceId", workspace_id},
                               {"workspacePath", m_workspace.string()},
                               {"fileIds", ids},
                               {"modelName", "all-MiniLM-L6-v2"}});
    }

    // The file gathers the lines of earlier calls too, so the last match belongs to the latest
    // one. Nothing waits here: the tests count on the line being there once the answer has
    // arrived.
    std::string summary() {
        return last_line_with(read_bytes(m_diagnostics), "[embeddings] requested ");
    }

    // The order of declaration matters. The paths build on m_dir and m_session takes its arguments
    // from them, so it comes last and is destroyed first, before the folder it works in.
    TempDir m_dir;
    fs::path m_data = m_dir.path() / "data";
    fs::path m_workspace = m_dir.path() / "workspace";
    fs::path m_diagnostics = m_dir.path() / "diagnostics.txt";
    fs::path m_model = m_data / "models/Qdrant/all-MiniLM-L6-v2";
    StdioSession m_session{
        {"--data-dir", m_data.string(), "--diagnostics-out", m_diagnostics.string()}};
};

TEST_F(IndexingInvoke, IndexesANoteThatLookupAndStaleDetectionThenSee) {
    load_model();
    // Splits at the headings into chunks of 15, 5 and 6 characters, 26 in all; 26 / 3 = 8.67 is
    // shown as avg 9.
    const std::string text = "Intro text here\n# A\nx\n## B\ny";
    m_dir.write("workspace/n.md", text);
    EXPECT_EQ(ok(index({"n.md"})).dump(), R"({"indexed":1,"errors":[]})");
    EXPECT_TRUE(summary().starts_with("[embeddings] requested 1 files, indexed 1 files, 3 chunks, "
                                      "skipped 0 short, 0 non-md, 0 missing/unreadable, 0 errors, "
                                      "avg 9 chars in "))
        << summary();

    auto chunks = ok(m_session.call(
        "get_workspace_embedding_chunks",
        {{"workspaceId", "ws"},
         {"workspacePath", m_workspace.string()},
         {"request",
          {{"fileIds", {"n.md"}}, {"pathPrefixes", ordered::array()}, {"limitPerFile", 10}}}}));
    ASSERT_TRUE(chunks.is_array()) << chunks;
    ASSERT_EQ(chunks.size(), 3U) << chunks;
    // Chunk ids are the hash of the text and a running index, so they follow from the note alone.
    // The intro stands before the first heading and has a null heading, yet its title is A, as the
    // title belongs to the whole note.
    const std::string hash = sha256_hex(text);
    const std::array<const char*, 3> contents{"Intro text here", "# A\nx", "## B\ny"};
    const std::array<ordered, 3> headings{nullptr, "A", "B"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chunks[i]["id"], fmt::format("{}_{}", hash, i));
        EXPECT_EQ(chunks[i]["file_id"], "n.md");
        EXPECT_EQ(chunks[i]["content"], contents.at(i));
        EXPECT_EQ(chunks[i]["heading"], headings.at(i));
        EXPECT_EQ(chunks[i]["title"], "A");
        EXPECT_EQ(chunks[i]["chunk_index"], i);
        EXPECT_EQ(chunks[i]["total_chunks"], 3);
    }

    // With the same text the note still counts as indexed, but no chunks are made again.
    EXPECT_EQ(ok(index({"n.md"})).dump(), R"({"indexed":1,"errors":[]})");
    EXPECT_NE(summary().find("indexed 1 files, 0 chunks"), std::string::npos) << summary();

    struct stat info {};
    ASSERT_EQ(::stat((m_workspace / "n.md").c_str(), &info), 0);
    // The explicit ordered::array calls are needed, because nlohmann::json would read a braced
    // list of string-and-value pairs as an object.
    const auto stale = [&](std::int64_t modified_at) {
        return ok(m_session.call(
            "list_stale_embedding_files",
            {{"workspaceId", "ws"},
             {"workspacePath", m_workspace.string()},
             {"fileTimestamps", ordered::array({ordered::array({"n.md", modified_at})})},
             {"modelName", "all-MiniLM-L6-v2"}}));
    };
    // Indexing recorded the file's time in seconds: an equal time isn't stale, one second later
    // is.
    EXPECT_EQ(stale(info.st_mtim.tv_sec).dump(), "[]");
    EXPECT_EQ(stale(info.st_mtim.tv_sec + 1).dump(), R"(["n.md"])");
}

TEST_F(IndexingInvoke, CountsEveryKindOfNoteAndReportsTheFirstThreeErrors) {
    load_model();
    m_dir.write("workspace/notes.markdown", "Not a Markdown name for indexing at all.");
    m_dir.write("workspace/short.md", "tiny note");
    m_dir.write("workspace/ok.MD", "This note holds exactly one sentence.");
    // The four ids split into 2 indexed, 1 non-md and 1 missing. The short note counts as indexed
    // though it yields no chunk, and notes.markdown gives no error. The single chunk has 37
    // characters, hence the average.
    EXPECT_EQ(ok(index({"missing.md", "notes.markdown", "short.md", "ok.MD"})).dump(),
              "{\"indexed\":2,\"errors\":[{\"id\":\"missing.md\",\"error\":\"Failed to read file "
              "metadata: No such file or directory (os error 2)\"}]}");
    EXPECT_TRUE(summary().starts_with(
        "[embeddings] requested 4 files, indexed 2 files, 1 chunks, skipped 1 short, 1 non-md, 1 "
        "missing/unreadable, 1 errors, avg 37 chars in "))
        << summary();
    EXPECT_TRUE(m_session.wait_for_error("[embeddings] index error for missing.md: Failed to "
                                         "read file metadata: No such file or directory (os "
                                         "error 2)\n",
                                         std::chrono::seconds(30)))
        << m_session.error_output();

    // The answer carries all five errors, but the log stops after three. missing.md was logged by
    // the earlier call, so the limit starts afresh with each call.
    auto five = ok(index({"m1.md", "m2.md", "m3.md", "m4.md", "m5.md"}));
    ASSERT_TRUE(five.is_object()) << five;
    EXPECT_EQ(five["errors"].size(), 5U);
    // The third is the last one written: once it is read, so are the others.
    ASSERT_TRUE(m_session.wait_for_error("index error for m3.md:", std::chrono::seconds(30)))
        << m_session.error_output();
    std::string lines;
    for (const char* id : {"m1.md", "m2.md", "m3.md", "m4.md", "m5.md"}) {
        lines += m_session.error_output().find(fmt::format("index error for {}:", id)) !=
                         std::string::npos
                     ? "+"
                     : "-";
    }
    EXPECT_EQ(lines, "+++--");

    // No ids is a success, and the average is then 0 rather than a division by zero.
    EXPECT_EQ(ok(index(ordered::array())).dump(), R"({"indexed":0,"errors":[]})");
    EXPECT_TRUE(summary().starts_with(
        "[embeddings] requested 0 files, indexed 0 files, 0 chunks, skipped 0 short, 0 non-md, 0 "
        "missing/unreadable, 0 errors, avg 0 chars in "))
        << summary();
    // U+3000 is the ideographic space, so this id is blank by Unicode rules though not by ASCII
    // ones.
    EXPECT_EQ(err(index({"ok.MD"}, " \u3000")), "Workspace ID and path cannot be empty");
}

}  // namespace
}  // namespace vellaris::testing
