/*
 * Tests the embedding engine from loading a model folder to the vectors it returns. The fixture
 * models compute a known formula over token ids, so expected_vector can work out in plain C++ what
 * embed_texts has to give, and a wrong token, prefix or cut shows up as a wrong vector. loaded
 * builds an engine state straight from a folder, and expect_near compares the results. One test
 * counts model runs to check batching, and the last one drives the app's commands with spoiled
 * model folders, each after a good load, to check the error text and the emptied engine.
 */
#include "sqlite/embeddings/engine/engine.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite::embeddings {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::TempDir;

const fs::path FIXTURES(VELLARIS_EMBEDDING_FIXTURES);
const fs::path SMALL_FOLDER = FIXTURES / "Qdrant/all-MiniLM-L6-v2";
const fs::path QUANTIZED_FOLDER = FIXTURES / "nomic-ai/nomic-embed-text-v1.5-q";

// Token ids in the fixtures' vocabulary. The formula works on ids, so these have to match what the
// fixture tokenizers give. CLS opens and SEP closes every expected sequence below.
constexpr std::int64_t CLS = 2;
constexpr std::int64_t SEP = 3;
constexpr std::int64_t HELLO = 5;
constexpr std::int64_t WORLD = 6;

// The fixtures' formula, h = sin(id * F[d] + P[d]) over real tokens (token
// types are zeros), mean-pooled and scaled to unit length, in the same floats.
std::vector<float> expected_vector(const std::vector<std::int64_t>& ids, std::size_t width) {
    std::vector<float> sum(width, 0.0F);
    for (const std::int64_t id : ids) {
        for (std::size_t d = 0; d < width; ++d) {
            // Values are rounded to float where the casts stand, since working wholly in double
            // could drift from the model's result. For HELLO and d = 0 the argument is 5 * 0.05 +
            // 0 = 0.25, so the token adds sin(0.25), about 0.247.
            const float frequency = static_cast<float>(0.05 + 0.001 * static_cast<double>(d));
            const float phase = static_cast<float>(0.1 * static_cast<double>(d));
            const float argument = static_cast<float>(id) * frequency + phase;
            sum[d] += static_cast<float>(std::sin(static_cast<double>(argument)));
        }
    }
    // Dividing by the token count gives the mean, CLS and SEP included. ids must not be empty, as
    // zero divided by zero would be NaN.
    double squares = 0;
    for (float& value : sum) {
        value /= static_cast<float>(ids.size());
        squares += static_cast<double>(value) * value;
    }
    // The 1e-12 keeps the division defined when the mean is all zeros and is too small to matter
    // otherwise.
    for (float& value : sum) {
        value = static_cast<float>(value / (std::sqrt(squares) + 1e-12));
    }
    return sum;
}

// The size is asserted first because the loop indexes both vectors by the size of actual. A
// mismatch leaves this helper, but the calling test goes on.
void expect_near(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    double squares = 0;
    for (std::size_t d = 0; d < actual.size(); ++d) {
        EXPECT_NEAR(actual[d], expected[d], 1e-6) << "dimension " << d;
        squares += static_cast<double>(actual[d]) * actual[d];
    }
    EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-6);
}

// A failed build is recorded with ADD_FAILURE, since the ASSERT macros need a function that
// returns void, and the caller then gets an empty state.
EmbeddingEngineState loaded(SupportedModel model, const fs::path& folder, std::string_view name) {
    auto pipeline = build_pipeline(model, folder);
    if (!pipeline) {
        ADD_FAILURE() << pipeline.error().message;
        return {};
    }
    return {*pipeline, std::string(name), folder.string()};
}

TEST(EmbeddingEngine, SmallModelVectorsFollowTheFormula) {
    const auto state = loaded(SupportedModel::Small, SMALL_FOLDER, SMALL_MODEL_NAME);

    // Padding changes nothing: "hello" alone and beside a longer text.
    auto alone = embed_texts(state, {"hello"}, false);
    auto padded = embed_texts(state, {"hello", "Hello world, the quick brown fox!"}, false);
    ASSERT_TRUE(alone && padded);
    expect_near((*alone)[0], expected_vector({CLS, HELLO, SEP}, 384));
    expect_near((*padded)[0], expected_vector({CLS, HELLO, SEP}, 384));
    ASSERT_EQ(padded->size(), 2U);

    // The small model takes queries and passages alike.
    auto query = embed_texts(state, {"hello world"}, true);
    ASSERT_TRUE(query);
    expect_near((*query)[0], expected_vector({CLS, HELLO, WORLD, SEP}, 384));

    // Truncation keeps 512 tokens, the two specials included.
    std::string long_text;
    // 600 words would make 602 tokens with the specials, so 90 of them have to go.
    for (int i = 0; i < 600; ++i) {
        long_text += i == 0 ? "hello" : " hello";
    }
    std::vector<std::int64_t> truncated{CLS};
    // 1 + 510 + 1 = 512: the cut takes words from the end, and SEP still closes the sequence.
    truncated.insert(truncated.end(), 510, HELLO);
    truncated.push_back(SEP);
    auto cut = embed_texts(state, {long_text, "world"}, false);
    ASSERT_TRUE(cut);
    expect_near((*cut)[0], expected_vector(truncated, 384));
    // The short neighbour of a truncated text keeps its own three tokens, so padding up to 512
    // must stay out of its mean.
    expect_near((*cut)[1], expected_vector({CLS, WORLD, SEP}, 384));

    // No texts is a success with no vectors, not an error.
    auto none = embed_texts(state, {}, false);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(EmbeddingEngine, QuantizedModelPrefixesQueriesAndPassages) {
    const auto state = loaded(SupportedModel::Quantized, QUANTIZED_FOLDER, QUANTIZED_MODEL_NAME);
    // The prefix comes out as four tokens, so a one-word text makes seven with the specials.
    constexpr std::int64_t SEARCH = 26;
    constexpr std::int64_t UNDERSCORE = 22;
    constexpr std::int64_t QUERY = 27;
    constexpr std::int64_t DOCUMENT = 28;
    constexpr std::int64_t COLON = 21;

    auto query = embed_texts(state, {"hello"}, true);
    auto passage = embed_texts(state, {"hello"}, false);
    ASSERT_TRUE(query && passage);
    // The two calls differ in the flag alone, and the expected sequences in one token, QUERY
    // against DOCUMENT. Vectors of this model have 768 components, not 384.
    expect_near((*query)[0],
                expected_vector({CLS, SEARCH, UNDERSCORE, QUERY, COLON, HELLO, SEP}, 768));
    expect_near((*passage)[0],
                expected_vector({CLS, SEARCH, UNDERSCORE, DOCUMENT, COLON, HELLO, SEP}, 768));

    // Its token limit is 512 too, though its tokenizer allows far more.
    std::string long_text;
    for (int i = 0; i < 600; ++i) {
        long_text += " hello";
    }
    std::vector<std::int64_t> truncated{CLS, SEARCH, UNDERSCORE, QUERY, COLON};
    // 2 of the 512 tokens go to the specials and 4 to the prefix, which leaves 506 words: 1 + 4 +
    // 506 + 1 = 512. The prefix thus counts against the limit.
    truncated.insert(truncated.end(), 512 - 2 - 4, HELLO);
    truncated.push_back(SEP);
    auto cut = embed_texts(state, {long_text}, true);
    ASSERT_TRUE(cut);
    expect_near((*cut)[0], expected_vector(truncated, 768));
}

TEST(EmbeddingEngine, BatchesAre256TextsOnTheSmallModelAndOneCallOnTheQuantizedOne) {
    const std::vector<std::string> texts(300, "hello world");
    const auto small = loaded(SupportedModel::Small, SMALL_FOLDER, SMALL_MODEL_NAME);
    const auto quantized =
        loaded(SupportedModel::Quantized, QUANTIZED_FOLDER, QUANTIZED_MODEL_NAME);

    // The counter is read before and after, so runs made by earlier tests don't matter. 300 texts
    // make batches of 256 and 44, hence two runs.
    auto before = model_run_count();
    auto vectors = embed_texts(small, texts, false);
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->size(), 300U);
    EXPECT_EQ(model_run_count() - before, 2U);

    before = model_run_count();
    vectors = embed_texts(quantized, texts, false);
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->size(), 300U);
    EXPECT_EQ(model_run_count() - before, 1U);
}

// Every faulty folder fails the load with the composed text and leaves the
// engine empty, even after a model was loaded.
TEST(EmbeddingEngine, BadModelFoldersFailTheLoadAndEmptyTheEngine) {
    TempDir dir;
    InProcessApp app(dir.path() / "data");
    const auto write = [](const fs::path& file, std::string_view content) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    };
    // Read once, so that the truncated case can write back the first 600 bytes of a real model.
    std::string model_bytes;
    {
        std::ifstream in(SMALL_FOLDER / "model.onnx", std::ios::binary);
        model_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // name is also the folder's name below dir, which is why the expected paths repeat it. spoil
    // damages a fresh copy of the good folder. cause is the text expected after the folder path;
    // an empty one leaves that part unchecked.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string cause;
    } cases[] = {
        {"truncated",
         [&](const fs::path& f) { write(f / "model.onnx", model_bytes.substr(0, 600)); },
         ""},
        {"not onnx", [&](const fs::path& f) { write(f / "model.onnx", "not a model"); }, ""},
        {"rank 2",
         [](const fs::path& f) {
             // overwrite_existing is needed because the copied folder already holds a model.onnx,
             // which copy_file would otherwise report as an error.
             fs::copy_file(FIXTURES / "rank2_model.onnx",
                           f / "model.onnx",
                           fs::copy_options::overwrite_existing);
         },
         "the model has no float output of rank 3"},
        {"tokenizer not json",
         [&](const fs::path& f) { write(f / "tokenizer.json", "{"); },
         "tokenizer.json is not valid JSON"},
        {"unknown component",
         [&](const fs::path& f) {
             // This is valid JSON, so the load gets past parsing and fails on the normalizer's
             // type.
             write(
                 f / "tokenizer.json",
                 R"({"normalizer":{"type":"Lowercase"},"pre_tokenizer":{"type":"BertPreTokenizer"},"model":{"type":"WordPiece"}})");
         },
         "unsupported tokenizer normalizer type: Lowercase"},
        {"no config",
         [](const fs::path& f) { fs::remove(f / "config.json"); },
         (dir.path() / "no config" / "config.json").string() + ": No such file or directory"},
        {"no special tokens",
         [](const fs::path& f) { fs::remove(f / "special_tokens_map.json"); },
         (dir.path() / "no special tokens" / "special_tokens_map.json").string() +
             ": No such file or directory"},
        {"no model",
         [](const fs::path& f) { fs::remove(f / "model.onnx"); },
         (dir.path() / "no model" / "model.onnx").string() + ": No such file or directory"},
        {"no max length",
         [&](const fs::path& f) { write(f / "tokenizer_config.json", R"({"pad_token":"[PAD]"})"); },
         "tokenizer_config.json has no model_max_length"},
    };
    // A good model is loaded before each bad one, so the last check shows that a failed load drops
    // the model already held and doesn't leave it in use.
    for (const auto& c : cases) {
        const fs::path folder = dir.path() / c.name;
        fs::copy(SMALL_FOLDER, folder, fs::copy_options::recursive);
        c.spoil(folder);
        // json(...).dump() quotes and escapes the path, so the pasted text stays valid JSON.
        const std::string load_good = R"({"modelName":"all-MiniLM-L6-v2","modelPath":)" +
                                      json(SMALL_FOLDER.string()).dump() + "}";
        ASSERT_EQ(app.call_text("load_embedding_model", load_good), "null");
        const std::string answer = app.call_text("load_embedding_model",
                                                 R"({"modelName":"all-MiniLM-L6-v2","modelPath":)" +
                                                     json(folder.string()).dump() + "}");
        const std::string composed =
            "error: Failed to load model 'all-MiniLM-L6-v2' in the embedding back end: Failed to "
            "load model 'all-MiniLM-L6-v2' from path " +
            folder.string() + ": " + c.cause;
        // Compares just the start, as the answer may go on after the cause. substr with a count
        // beyond the end returns the whole answer, so a short answer fails the comparison and
        // doesn't throw.
        EXPECT_EQ(answer.substr(0, composed.size()), composed) << c.name;
        EXPECT_EQ(app.call_text("generate_embedding_cmd", R"({"texts":["hello"],"isQuery":false})"),
                  "error: Model not loaded or not available")
            << c.name;
    }
}

}  // namespace
}  // namespace vellaris::sqlite::embeddings
