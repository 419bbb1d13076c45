#include "sqlite/embeddings/store/chunking.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellaris::sqlite::embeddings {

void PrintTo(const MarkdownChunk& chunk, std::ostream* out) {
    *out << "{\"" << chunk.text << "\", " << chunk.heading.value_or("(none)") << ", " << chunk.pos
         << "}";
}

namespace {

using Chunks = std::vector<MarkdownChunk>;
const std::optional<std::string> NONE;
const std::string PROPERTIES(PROPERTIES_HEADING);

const WordPieceChunkTokenizer& fixture_tokenizer() {
    static const WordPieceChunkTokenizer tokenizer([] {
        auto read =
            WordPieceTokenizer::from_file(std::filesystem::path(VELLARIS_EMBEDDING_FIXTURES) /
                                          "Qdrant/all-MiniLM-L6-v2/tokenizer.json");
        if (!read) {
            throw std::runtime_error(read.error().message);
        }
        return std::move(*read);
    }());
    return tokenizer;
}

TEST(ChunkMarkdown, CutsPropertiesPreambleAndSectionsWithoutATokenizer) {
    const struct {
        const char* text;
        Chunks chunks;
    } cases[] = {
        {"Intro\n# A\nx\n## B\ny",
         {{"Intro\n", NONE, 0}, {"# A\nx\n", "A", 6}, {"## B\ny", "B", 12}}},
        // Body offsets count from the body, not from the file.
        {"---\ntags: [a]\n---\n\nText",
         {{"Vellaris Properties:\ntags: [a]", PROPERTIES, 0}, {"Text", NONE, 0}}},
        {"---\n---\nText", {{"Text", NONE, 0}}},
        // Only "\n" is dropped after the closing fence.
        {"---\r\nk: v\r\n---\r\nText",
         {{"Vellaris Properties:\nk: v", PROPERTIES, 0}, {"\r\nText", NONE, 0}}},
        // What follows the closing fence on its line is body.
        {"---\nk: v\n---tail\nText",
         {{"Vellaris Properties:\nk: v", PROPERTIES, 0}, {"tail\nText", NONE, 0}}},
        // An unclosed fence is body; the fence line joins the preamble.
        {"---\nno close\n# H\nx", {{"---\nno close\n", NONE, 0}, {"# H\nx", "H", 13}}},
        {"---\na: 1\n---\n", {{"Vellaris Properties:\na: 1", PROPERTIES, 0}, {"", NONE, 0}}},
        // A '# comment' in the frontmatter is no section.
        {"---\n# comment\n---\nbody",
         {{"Vellaris Properties:\n# comment", PROPERTIES, 0}, {"body", NONE, 0}}},
        {"####### x\n#Tag", {{"####### x\n#Tag", NONE, 0}}},
        // The white space after the marks runs over the line break.
        {"#\nNext line", {{"#\nNext line", "Next line", 0}}},
        {"# A\r\nx", {{"# A\r\nx", "A", 0}}},
        {"#   Spaced out  \t\nx", {{"#   Spaced out  \t\nx", "Spaced out", 0}}},
        {"  \n\t ", {{"", NONE, 0}}},
        {"", {{"", NONE, 0}}},
        // A blank preamble gives no chunk.
        {"  \n# A\nx", {{"# A\nx", "A", 3}}},
        // No notion of code fences.
        {"```\n# x\n```", {{"```\n", NONE, 0}, {"# x\n```", "x", 4}}},
        {"# A\n\n# B", {{"# A\n\n", "A", 0}, {"# B", "B", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chunk_markdown(c.text, nullptr), c.chunks);
    }
}

TEST(ChunkMarkdown, TokenWindowsEndWhereTheirLastTokenEnds) {
    const struct {
        const char* text;
        Chunks chunks;
    } cases[] = {
        {"Intro\n# A\nx\n## B\ny", {{"Intro", NONE, 0}, {"# A\nx", "A", 6}, {"## B\ny", "B", 12}}},
        {"---\ntags: [a]\n---\n\n  Text  ",
         {{"Vellaris Properties:\ntags: [a]", PROPERTIES, 0}, {"Text", NONE, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chunk_markdown(c.text, &fixture_tokenizer()), c.chunks);
    }
}

TEST(ExtractTitle, TakesTheFirstLevelOneHeadingElseTheFileName) {
    const struct {
        const char* text;
        const char* file_name;
        const char* title;
    } cases[] = {
        {"# Title\nbody text", "n.md", "Title"},
        {"## Only a subheading", "Weekly review.md", "Weekly review.md"},
        {"#Tag\ntext", "t.md", "t.md"},
        {"---\n# comment\n---\n# Body", "c.md", "comment"},
        {"intro\n#\nNext line", "n.md", "Next line"},
        {"x\n#   Spaced  \n", "n.md", "Spaced"},
        // Only white space after the blank: the title comes out empty.
        {"#  \t", "n.md", ""},
        {"plain", "\xff.md", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_title(c.text, c.file_name), c.title);
    }
}

// A unit of `count` tokens "a", one blank apart: token i spans [2i, 2i+1).
std::string tokens_text(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "a" : " a";
    }
    return text;
}

TEST(ChunkByTokens, WindowsOf320TokensStartEvery256) {
    const struct {
        std::size_t tokens;
        std::vector<std::pair<std::size_t, std::size_t>> windows;  // first and last token
    } cases[] = {
        {1000, {{0, 319}, {256, 575}, {512, 831}, {768, 999}}},
        {320, {{0, 319}}},
        {321, {{0, 319}, {256, 320}}},
        {1, {{0, 0}}},
    };
    const std::optional<std::string> heading = "H";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tokens);
        const std::string unit = tokens_text(c.tokens);
        Chunks expected;
        for (const auto& [first, last] : c.windows) {
            expected.push_back(
                {unit.substr(2 * first, 2 * (last - first) + 1), heading, 100 + 2 * first});
        }
        EXPECT_EQ(chunk_by_tokens(unit, 100, heading, &fixture_tokenizer()), expected);
    }
}

TEST(ChunkByTokens, CharacterWindowsOf1200StartEvery1000) {
    std::string unit;
    for (int i = 0; i < 2500; ++i) {
        unit += "\u00e9";  // two bytes each: windows count characters, positions bytes
    }
    const Chunks expected = {
        {unit.substr(0, 2400), NONE, 7},
        {unit.substr(2000, 2400), NONE, 2007},
        {unit.substr(4000), NONE, 4007},
    };
    EXPECT_EQ(chunk_by_tokens(unit, 7, NONE, nullptr), expected);
    EXPECT_EQ(chunk_by_tokens(unit.substr(0, 2400), 0, NONE, nullptr),
              (Chunks{{unit.substr(0, 2400), NONE, 0}}));
    // White space alone: one empty chunk that keeps its heading.
    EXPECT_EQ(chunk_by_tokens(" \n\u3000", 5, "H", nullptr), (Chunks{{"", "H", 5}}));
}

// Answers fixed spans, or fails.
class StubTokenizer final : public ChunkTokenizer {
public:
    explicit StubTokenizer(Result<std::vector<Token>> answer) : m_answer(std::move(answer)) {}
    Result<std::vector<Token>> encode(std::string_view) const override { return m_answer; }

private:
    Result<std::vector<Token>> m_answer;
};

TEST(ChunkByTokens, UnusableTokensFallBackToCharactersWithOneLine) {
    const std::string unit = "h\u00e9llo world";  // "é" is bytes 1 and 2
    const struct {
        const char* name;
        Result<std::vector<Token>> tokens;
        const char* reason;  // nullptr: no fallback
        Chunks chunks;
    } cases[] = {
        {"past the end",
         std::vector<Token>{{0, 0, 5}, {0, 7, 13}},
         "Tokenization offsets out of bounds",
         {}},
        {"inside a character",
         std::vector<Token>{{0, 0, 2}},
         "Tokenization offsets out of bounds",
         {}},
        {"reversed",
         std::vector<Token>{{0, 7, 12}, {0, 0, 5}},
         "Tokenization offsets out of bounds",
         {}},
        {"failed", fail("boom"), "Tokenization failed: boom", {}},
        {"no tokens", std::vector<Token>{}, "Tokenization returned no offsets", {}},
        {"only empty spans", std::vector<Token>{{0, 3, 3}}, nullptr, {{unit, "H", 10}}},
        {"empty spans skipped",
         std::vector<Token>{{0, 0, 0}, {0, 7, 12}},
         nullptr,
         {{"world", "H", 17}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StubTokenizer tokenizer(c.tokens);
        ::testing::internal::CaptureStderr();
        const Chunks chunks = chunk_by_tokens(unit, 10, "H", &tokenizer);
        const std::string lines = ::testing::internal::GetCapturedStderr();
        if (c.reason == nullptr) {
            EXPECT_EQ(lines, "");
            EXPECT_EQ(chunks, c.chunks);
            continue;
        }
        EXPECT_EQ(lines,
                  std::string("[embeddings] token chunking failed, falling back to character "
                              "chunks: ") +
                      c.reason + "\n");
        EXPECT_EQ(chunks, (Chunks{{unit, "H", 10}}));
    }
}

TEST(ChunkMarkdown, AWordPastTheTokenizersLimitStaysOneToken) {
    // Far longer than any word the tokenizer splits: one [UNK] span, so the
    // section stays one chunk; by characters it is cut in windows.
    const std::string word(256 * 1024, 'x');
    const std::string text = "# H\n" + word + "\nend";
    const Chunks tokenized = chunk_markdown(text, &fixture_tokenizer());
    EXPECT_EQ(tokenized, (Chunks{{text, "H", 0}}));
    const Chunks plain = chunk_markdown(text, nullptr);
    // Windows start every 1000 characters until one reaches the end.
    ASSERT_EQ(plain.size(), (text.size() - 1200 + 999) / 1000 + 1);
    EXPECT_EQ(plain.back().pos, (plain.size() - 1) * 1000);
    EXPECT_EQ(plain.back().heading, "H");
}

}  // namespace
}  // namespace vellaris::sqlite::embeddings
