#include "sqlite/embeddings/engine/tokenizer.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/json.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite::embeddings {
namespace {

using namespace std::string_literals;

const std::filesystem::path FIXTURE_TOKENIZER =
    std::filesystem::path(VELLARIS_EMBEDDING_FIXTURES) / "Qdrant/all-MiniLM-L6-v2/tokenizer.json";

std::string fixture_json() {
    std::ifstream in(FIXTURE_TOKENIZER);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The fixture's vocabulary, by id.
constexpr std::int64_t UNK = 1;
constexpr std::int64_t CLS = 2;
constexpr std::int64_t HELLO = 5;
constexpr std::int64_t WORLD = 6;
constexpr std::int64_t WORLD_PIECE = 7;
constexpr std::int64_t CAF = 8;
constexpr std::int64_t E_PIECE = 9;
constexpr std::int64_t NA = 10;
constexpr std::int64_t IVE_PIECE = 11;
constexpr std::int64_t IS = 12;
constexpr std::int64_t TAN_PIECE = 13;
constexpr std::int64_t BUL_PIECE = 14;
constexpr std::int64_t SUN = 15;
constexpr std::int64_t ROOT = 16;
constexpr std::int64_t BANG = 17;
constexpr std::int64_t DOT = 18;
constexpr std::int64_t QUESTION = 19;
constexpr std::int64_t WOW = 23;
constexpr std::int64_t A = 24;
constexpr std::int64_t A_PIECE = 25;
constexpr std::int64_t SIGMA = 29;
constexpr std::int64_t I = 30;
constexpr std::int64_t DOT_ABOVE_PIECE = 31;

TEST(WordPieceTokenizer, GoldenIdsAndByteOffsets) {
    auto tokenizer = WordPieceTokenizer::from_file(FIXTURE_TOKENIZER);
    ASSERT_TRUE(tokenizer) << tokenizer.error().message;
    const struct {
        std::string text;
        std::vector<Token> tokens;
    } cases[] = {
        // Accents go, offsets stay on the original bytes ("é" is two).
        {"Café naïve", {{CAF, 0, 3}, {E_PIECE, 3, 5}, {NA, 6, 8}, {IVE_PIECE, 8, 12}}},
        // A combining mark after its letter is dropped; the letter keeps its own byte.
        {"cafe\u0301", {{CAF, 0, 3}, {E_PIECE, 3, 4}}},
        // U+0130 decomposes, loses its dot, then lowercases.
        {"İstanbul", {{IS, 0, 3}, {TAN_PIECE, 3, 6}, {BUL_PIECE, 6, 9}}},
        {"Σ", {{SIGMA, 0, 2}}},
        // Each ideograph is a word of its own; one outside the vocabulary is unknown alone.
        {"日本語", {{SUN, 0, 3}, {ROOT, 3, 6}, {UNK, 6, 9}}},
        {"wow!!?.", {{WOW, 0, 3}, {BANG, 3, 4}, {BANG, 4, 5}, {QUESTION, 5, 6}, {DOT, 6, 7}}},
        // Control characters and U+FFFD vanish and join their neighbours; a tab separates.
        {"hello\0world"s, {{HELLO, 0, 5}, {WORLD_PIECE, 6, 11}}},
        {"hello\x07world\x7f!", {{HELLO, 0, 5}, {WORLD_PIECE, 6, 11}, {BANG, 12, 13}}},
        {"a\uFFFDa", {{A, 0, 1}, {A_PIECE, 4, 5}}},
        {"hello\tworld", {{HELLO, 0, 5}, {WORLD, 6, 11}}},
        // A special token written in the text is matched literally, before normalising.
        {"hello[CLS]world", {{HELLO, 0, 5}, {CLS, 5, 10}, {WORLD, 10, 15}}},
        {"hello [cls] world",
         {{HELLO, 0, 5}, {UNK, 6, 7}, {UNK, 7, 10}, {UNK, 10, 11}, {WORLD, 12, 17}}},
        // A word past 100 characters, or one that cannot be matched whole, is one unknown.
        {std::string(101, 'a'), {{UNK, 0, 101}}},
        {"hello🙂", {{UNK, 0, 9}}},
        {"🙂 hello", {{UNK, 0, 4}, {HELLO, 5, 10}}},
        {" \t\n\u3000 ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer->encode(c.text), c.tokens) << c.text;
    }
    EXPECT_EQ(tokenizer->encode(std::string(100, 'a')).size(), 100U);
    EXPECT_EQ(tokenizer->prefix_ids(), std::vector<std::int64_t>{CLS});
    EXPECT_EQ(tokenizer->suffix_ids(), std::vector<std::int64_t>{3});
}

TEST(WordPieceTokenizer, KeptAccentsLowercaseByTheFullMapping) {
    auto document = json::parse(fixture_json());
    document["normalizer"]["strip_accents"] = false;
    auto tokenizer = WordPieceTokenizer::from_json(document.dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error().message;
    // U+0130 lowercases to "i" and U+0307, both over its two bytes.
    EXPECT_EQ(tokenizer->encode("İ"), (std::vector<Token>{{I, 0, 2}, {DOT_ABOVE_PIECE, 0, 2}}));
    EXPECT_EQ(tokenizer->encode("Café"), (std::vector<Token>{{UNK, 0, 5}}));
}

TEST(WordPieceTokenizer, RefusesWhatItCannotRead) {
    const auto changed = [](const char* pointer, json value) {
        auto document = json::parse(fixture_json());
        document[json::json_pointer(pointer)] = std::move(value);
        return document.dump();
    };
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{not json", "tokenizer.json is not valid JSON"},
        {changed("/normalizer/type", "NFKC"), "unsupported tokenizer normalizer type: NFKC"},
        {changed("/pre_tokenizer/type", "ByteLevel"),
         "unsupported tokenizer pre_tokenizer type: ByteLevel"},
        {changed("/model/type", "BPE"), "unsupported tokenizer model type: BPE"},
        {changed("/post_processor/type", "RobertaProcessing"),
         "unsupported tokenizer post_processor type: RobertaProcessing"},
        {changed("/model/unk_token", "[NONE]"),
         "tokenizer.json: the unk_token [NONE] is not in the vocabulary"},
    };
    for (const auto& c : cases) {
        auto tokenizer = WordPieceTokenizer::from_json(c.text);
        ASSERT_FALSE(tokenizer) << c.error;
        EXPECT_EQ(tokenizer.error().message.substr(0, c.error.size()), c.error);
    }
}

}  // namespace
}  // namespace vellaris::sqlite::embeddings
