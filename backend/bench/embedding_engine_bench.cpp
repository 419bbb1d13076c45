// The embedding engine on a stand-in with the small model's architecture (6
// layers, hidden 384, random weights, generated here by make_bert_stand_in.py):
// `embed_texts` of 256 texts of about 320 tokens against bare OrtRun over the
// same pre-tokenised tensors in batches of 32, in the same run (target: at
// most 1.10x); tokenising all texts against that model time (target: at most
// 3%); and the tokenizer's throughput on one core.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include "baseline_runs.hpp"
#include "lib/json.hpp"
#include "sqlite/embeddings/engine/engine.hpp"
#include "sqlite/embeddings/engine/tokenizer.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite::embeddings {
namespace {

using Clock = std::chrono::steady_clock;

// Compares the embedding call with direct ONNX Runtime runs on the same texts. A script generates
// the model folder, which is then loaded twice: as a pipeline for `embed_texts`, and as a plain
// session fed with tensors padded before any timing starts. Each round times tokenising alone, the
// plain runs and the full call one after another, and the fastest time of each goes into the
// counters.
constexpr std::size_t BARE_BATCH = 32;
// Keeping the fastest of several rounds drops the ones slowed by other work on the machine.
constexpr int ROUNDS = 3;

// The token ids of every text as the pipeline builds them, padded to the
// longest, for the bare runs.
struct Tensors {
    // Both buffers are row-major with `texts` rows of `length` entries, so token c of text r sits
    // at r * length + c.
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> mask;
    std::size_t texts = 0;
    std::size_t length = 0;
};

// Builds prefix, tokens and suffix for each text, then copies the rows into one rectangle as wide
// as the longest. Rows of 3 and 5 ids give buffers of 10: the second row starts at index 5 and the
// mask reads 1 1 1 0 0 1 1 1 1 1.
Tensors pre_tokenise(const WordPieceTokenizer& tokenizer, const std::vector<std::string>& texts) {
    std::vector<std::vector<std::int64_t>> rows;
    std::size_t longest = 0;
    for (const std::string& text : texts) {
        std::vector<std::int64_t> row(tokenizer.prefix_ids());
        for (const Token& token : tokenizer.encode(text)) {
            // Leaves room for the suffix, so truncation never cuts it off. With one prefix and one
            // suffix id, the loop stops at 511 entries and the finished row has 512.
            if (row.size() + tokenizer.suffix_ids().size() >= 512) {
                break;
            }
            row.push_back(token.id);
        }
        row.insert(row.end(), tokenizer.suffix_ids().begin(), tokenizer.suffix_ids().end());
        longest = std::max(longest, row.size());
        rows.push_back(std::move(row));
    }
    Tensors out{std::vector<std::int64_t>(rows.size() * longest, 0),
                std::vector<std::int64_t>(rows.size() * longest, 0),
                rows.size(),
                longest};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::copy(rows[r].begin(),
                  rows[r].end(),
                  out.ids.begin() + static_cast<std::ptrdiff_t>(r * longest));
        std::fill_n(out.mask.begin() + static_cast<std::ptrdiff_t>(r * longest), rows[r].size(), 1);
    }
    return out;
}

// Runs the rectangle through the session in slices of whole rows and returns the elapsed
// milliseconds. The tensors wrap the caller's buffers without copying, so those must stay alive
// and unchanged during each run.
double bare_runs_ms(Ort::Session& session, Tensors& tensors) {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // One zero block sized for a full batch serves every slice; a shorter last slice uses only its
    // beginning.
    std::vector<std::int64_t> types(BARE_BATCH * tensors.length, 0);
    // The order must match the `inputs` array below, since names and values are paired by
    // position.
    const std::array<const char*, 3> names{"input_ids", "attention_mask", "token_type_ids"};
    const char* output = "last_hidden_state";
    const auto start = Clock::now();
    for (std::size_t first = 0; first < tensors.texts; first += BARE_BATCH) {
        // The last batch takes what remains: 70 texts would run as 32, 32 and 6.
        const std::size_t count = std::min(BARE_BATCH, tensors.texts - first);
        const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(count),
                                                static_cast<std::int64_t>(tensors.length)};
        const std::size_t size = count * tensors.length;
        const auto offset = static_cast<std::ptrdiff_t>(first * tensors.length);
        std::array<Ort::Value, 3> inputs{
            Ort::Value::CreateTensor<std::int64_t>(
                memory, tensors.ids.data() + offset, size, shape.data(), shape.size()),
            Ort::Value::CreateTensor<std::int64_t>(
                memory, tensors.mask.data() + offset, size, shape.data(), shape.size()),
            Ort::Value::CreateTensor<std::int64_t>(
                memory, types.data(), size, shape.data(), shape.size())};
        auto outputs = session.Run(
            Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(), &output, 1);
        benchmark::DoNotOptimize(outputs[0].GetTensorData<float>());
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_EmbedTextsAgainstBareRun(benchmark::State& state) {
    bench::ScratchFolder scratch(std::filesystem::temp_directory_path());
    const auto folder = scratch.path() / "stand-in";
    if (bench::run_seconds({"/usr/bin/python3", VELLARIS_BERT_STAND_IN_SCRIPT, folder.string()}) <
            0 ||
        !std::filesystem::exists(folder / "model.onnx")) {
        state.SkipWithError("the stand-in model could not be generated");
        return;
    }
    std::vector<std::string> texts;
    {
        std::ifstream in(folder / "texts.json");
        texts = json::parse(in).get<std::vector<std::string>>();
    }
    auto pipeline = build_pipeline(SupportedModel::Small, folder);
    auto tokenizer = WordPieceTokenizer::from_file(folder / "tokenizer.json");
    if (!pipeline || !tokenizer) {
        state.SkipWithError("the stand-in could not be loaded");
        return;
    }
    const EmbeddingEngineState engine{*pipeline, std::string(SMALL_MODEL_NAME), folder.string()};
    Tensors tensors = pre_tokenise(*tokenizer, texts);

    // The header was included with manual initialisation, so the C++ wrappers have no API table
    // until this call; it must come before the first Ort object here.
    Ort::InitApi(OrtGetApiBase()->GetApi(ORT_API_VERSION));
    // Declared before the session so that it is destroyed after it.
    Ort::Env environment(ORT_LOGGING_LEVEL_ERROR, "bench");
    const std::string model_file = (folder / "model.onnx").string();
    Ort::Session bare(environment, model_file.c_str(), Ort::SessionOptions{});

    std::size_t bytes = 0;
    for (const std::string& text : texts) {
        bytes += text.size();
    }
    for (auto _ : state) {
        // Starting far above any real time lets the first round replace all three values.
        double ours = 1e300;
        double baseline = 1e300;
        double tokenising = 1e300;
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = Clock::now();
            std::size_t tokens = 0;
            for (const std::string& text : texts) {
                tokens += tokenizer->encode(text).size();
            }
            benchmark::DoNotOptimize(tokens);
            tokenising =
                std::min(tokenising,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());

            // Timed in the same round as `embed_texts`, so a slow spell on the machine tends to
            // affect both sides of the ratio.
            baseline = std::min(baseline, bare_runs_ms(bare, tensors));

            start = Clock::now();
            // Receives raw texts, so this time includes tokenising, which the bare runs have
            // already had done for them.
            auto vectors = embed_texts(engine, texts, false);
            ours = std::min(
                ours, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!vectors || vectors->size() != texts.size()) {
                state.SkipWithError("embedding failed");
                return;
            }
        }
        // Manual time is given in seconds, while `ours` is in milliseconds.
        state.SetIterationTime(ours / 1000);
        state.counters["ours_ms"] = ours;
        state.counters["bare_ms"] = baseline;
        state.counters["ratio"] = ours / baseline;
        state.counters["longest_tokens"] = static_cast<double>(tensors.length);
        state.counters["texts_per_s"] = static_cast<double>(texts.size()) / (ours / 1000);
        // Divided by the bare model time, not by `ours`: 3 ms of tokenising against 100 ms of bare
        // runs gives 0.03.
        state.counters["tokenise_share"] = tokenising / baseline;
        // Bytes become megabytes and milliseconds become seconds: 400,000 bytes in 20 ms is 0.4 /
        // 0.02 = 20 MB/s.
        state.counters["tokenizer_MB_per_s"] =
            static_cast<double>(bytes) / 1e6 / (tokenising / 1000);
    }
}
// Manual time keeps the tokenising and bare rounds out of the reported figure. One iteration is
// enough because the repetition happens in the rounds inside it, and a further iteration would
// overwrite the counters.
BENCHMARK(BM_EmbedTextsAgainstBareRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vellaris::sqlite::embeddings
