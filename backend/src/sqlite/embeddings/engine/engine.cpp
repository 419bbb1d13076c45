// The embedding pipeline: our tokenizer in front of an ONNX Runtime session
// (CPU provider, default thread count), mean pooling and unit length behind it.

#include "sqlite/embeddings/engine/engine.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include "lib/diagnostics.hpp"
#include "lib/file_io.hpp"
#include "lib/json.hpp"
#include "sqlite/embeddings/engine/tokenizer.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

// Upper bound for one row of token ids, prefix and suffix ids included; a folder's
// model_max_length can lower it but not raise it.
constexpr std::size_t MAX_TOKENS = 512;
constexpr std::size_t SMALL_MODEL_BATCH = 256;
constexpr std::uint64_t SIDE_FILE_READ_LIMIT = 64ULL * 1024 * 1024;
constexpr std::uint64_t MODEL_READ_LIMIT = 4ULL * 1024 * 1024 * 1024;
// Added to a vector's length before dividing, so an all-zero mean stays zero instead of becoming
// NaN; for ordinary lengths it is lost in float rounding.
constexpr float LENGTH_EPSILON = 1e-12F;

// Atomic because model_run_count reads it without asking for the engine lock.
std::atomic<std::uint64_t> g_model_runs{0};

/// One environment per process, made at the first load and kept: ONNX
/// Runtime allows only one, and its logging stays at errors (its warnings
/// would fill standard error).
Result<Ort::Env*> process_environment() {
    // The mutex covers the null check and the creation together, so two first loads at once cannot
    // both make an environment.
    static std::mutex mutex;
    static Ort::Env* environment = nullptr;
    std::lock_guard lock(mutex);
    if (environment != nullptr) {
        return environment;
    }
    const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    if (api == nullptr) {
        return fail(fmt::format("ONNX Runtime {} does not offer API version {}",
                                OrtGetApiBase()->GetVersionString(),
                                ORT_API_VERSION));
    }
    // With ORT_API_MANUAL_INIT the C++ wrapper has no API table until this call, so build_pipeline
    // must come through here before it creates its first Ort object.
    Ort::InitApi(api);
    try {
        // Kept for the rest of the process, like the runtime's own globals.
        environment = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "vellaris");  // NOLINT
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return environment;
}

Result<json> read_json_file(const std::filesystem::path& file) {
    auto text = read_file(file, IfMissing::Fail, SIDE_FILE_READ_LIMIT);
    if (!text) {
        return fail(fmt::format("{}: {}", file.string(), text.error().message));
    }
    auto document = parse_json(*text, ByteOrderMark::Skip);
    if (!document || !document->root.is_object()) {
        return fail(fmt::format("{} is not a JSON object", file.string()));
    }
    return std::move(document->root);
}

// A token given as a text or as {"content": text}.
std::optional<std::string> token_content(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_object()) {
        const auto content = value.find("content");
        if (content != value.end() && content->is_string()) {
            return content->get<std::string>();
        }
    }
    return std::nullopt;
}

}  // namespace

// build_pipeline constructs it from a tokenizer and a session, then fills in the remaining
// members; embed_batch relies on them being set. It takes no lock itself.
class EmbeddingPipeline {
public:
    EmbeddingPipeline(WordPieceTokenizer tokenizer, Ort::Session session)
        : m_tokenizer(std::move(tokenizer)), m_session(std::move(session)) {}

    WordPieceTokenizer m_tokenizer;
    Ort::Session m_session;
    std::size_t m_token_limit = MAX_TOKENS;
    // Fills the unused tail of short rows. Those positions have attention 0 and are left out of
    // the mean.
    std::int64_t m_pad_id = 0;
    // Whether the model declares token_type_ids; ONNX Runtime rejects a run that feeds a name the
    // model does not have.
    bool m_takes_token_types = false;
    std::vector<std::string> m_input_names;
    std::string m_output_name;

    Result<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts);
};

std::optional<SupportedModel> supported_model(std::string_view name) {
    if (name == SMALL_MODEL_NAME) {
        return SupportedModel::Small;
    }
    if (name == QUANTIZED_MODEL_NAME) {
        return SupportedModel::Quantized;
    }
    return std::nullopt;
}

// Checks the small files first and reads the model last, so a folder with a broken tokenizer or
// config fails before up to 4 GiB are loaded.
Result<std::shared_ptr<EmbeddingPipeline>> build_pipeline(SupportedModel model,
                                                          const std::filesystem::path& folder) {
    auto tokenizer = WordPieceTokenizer::from_file(folder / "tokenizer.json");
    if (!tokenizer) {
        return tl::make_unexpected(tokenizer.error());
    }
    auto tokenizer_config = read_json_file(folder / "tokenizer_config.json");
    if (!tokenizer_config) {
        return tl::make_unexpected(tokenizer_config.error());
    }
    const auto max_length = tokenizer_config->find("model_max_length");
    if (max_length == tokenizer_config->end() || !max_length->is_number()) {
        return fail("tokenizer_config.json has no model_max_length");
    }
    const auto pad_token = tokenizer_config->find("pad_token");
    if (pad_token == tokenizer_config->end() || !token_content(*pad_token)) {
        return fail("tokenizer_config.json has no pad_token");
    }
    auto config = read_json_file(folder / "config.json");
    if (!config) {
        return tl::make_unexpected(config.error());
    }
    // Zero stands when config.json has no integer pad_token_id; the pad_token text is not used to
    // look the id up.
    std::int64_t pad_id = 0;
    if (const auto found = config->find("pad_token_id");
        found != config->end() && found->is_number_integer()) {
        pad_id = found->get<std::int64_t>();
    }
    auto special_tokens = read_json_file(folder / "special_tokens_map.json");
    if (!special_tokens) {
        return tl::make_unexpected(special_tokens.error());
    }
    // Values may be a text, an object with content or an array of either; other shapes are
    // skipped. Registering them makes encode match them whole; otherwise a text such as [SEP]
    // would be split at its brackets.
    for (const auto& [key, value] : special_tokens->items()) {
        if (value.is_array()) {
            for (const auto& item : value) {
                if (auto content = token_content(item)) {
                    tokenizer->add_special_token(*content);
                }
            }
        } else if (auto content = token_content(value)) {
            tokenizer->add_special_token(*content);
        }
    }

    const auto model_file =
        folder / (model == SupportedModel::Small ? "model.onnx" : "onnx/model_quantized.onnx");
    auto bytes = read_file(model_file, IfMissing::Fail, MODEL_READ_LIMIT);
    if (!bytes) {
        return fail(fmt::format("{}: {}", model_file.string(), bytes.error().message));
    }
    auto environment = process_environment();
    if (!environment) {
        return tl::make_unexpected(environment.error());
    }
    try {
        Ort::SessionOptions options;
        const std::string& model_bytes = *bytes;
        Ort::Session session(**environment, model_bytes.data(), model_bytes.size(), options);
        auto pipeline =
            std::make_shared<EmbeddingPipeline>(std::move(*tokenizer), std::move(session));
        const double limit = max_length->get<double>();
        // Compared as double because a model_max_length such as 1e30 does not fit size_t and
        // casting it would be undefined. So 128 gives 128, 1e30 gives 512 and -1 gives 0.
        pipeline->m_token_limit = limit < static_cast<double>(MAX_TOKENS)
                                      ? static_cast<std::size_t>(std::max(limit, 0.0))
                                      : MAX_TOKENS;
        pipeline->m_pad_id = pad_id;

        Ort::AllocatorWithDefaultOptions allocator;
        const Ort::Session& built = pipeline->m_session;
        for (std::size_t i = 0; i < built.GetInputCount(); ++i) {
            // The returned smart pointer frees the name at the end of this statement, so the text
            // is copied into a string first.
            pipeline->m_input_names.emplace_back(built.GetInputNameAllocated(i, allocator).get());
        }
        // embed_batch feeds both of these on each run, so a model without them is refused at load
        // rather than at the first text.
        for (const char* wanted : {"input_ids", "attention_mask"}) {
            if (std::find(pipeline->m_input_names.begin(), pipeline->m_input_names.end(), wanted) ==
                pipeline->m_input_names.end()) {
                return fail(fmt::format("the model has no input {}", wanted));
            }
        }
        pipeline->m_takes_token_types =
            std::find(pipeline->m_input_names.begin(),
                      pipeline->m_input_names.end(),
                      "token_type_ids") != pipeline->m_input_names.end();
        // Picks the per-token output. last_hidden_state wins by name wherever it stands; otherwise
        // the first float output of rank 3 is taken. With a rank 2 sentence_embedding followed by
        // a rank 3 token_embeddings, the second is chosen.
        std::optional<std::string> first_rank3;
        for (std::size_t i = 0; i < built.GetOutputCount(); ++i) {
            std::string name = built.GetOutputNameAllocated(i, allocator).get();
            const auto info = built.GetOutputTypeInfo(i);
            // The tensor test comes first because sequences and maps have no tensor shape to ask
            // for.
            const bool rank3 = info.GetONNXType() == ONNX_TYPE_TENSOR &&
                               info.GetTensorTypeAndShapeInfo().GetDimensionsCount() == 3 &&
                               info.GetTensorTypeAndShapeInfo().GetElementType() ==
                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
            if (name == "last_hidden_state") {
                if (!rank3) {
                    return fail("the model's last_hidden_state is not a float tensor of rank 3");
                }
                first_rank3 = std::move(name);
                break;
            }
            if (rank3 && !first_rank3) {
                first_rank3 = std::move(name);
            }
        }
        if (!first_rank3) {
            return fail("the model has no float output of rank 3");
        }
        pipeline->m_output_name = std::move(*first_rank3);
        return pipeline;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

// Turns the texts into one padded tensor, runs the model once and averages each row's token
// vectors into one unit vector. Row order is text order. A failure loses the whole batch.
Result<std::vector<std::vector<float>>>
EmbeddingPipeline::embed_batch(const std::vector<std::string>& texts) {
    const std::vector<std::int64_t>& prefix = m_tokenizer.prefix_ids();
    const std::vector<std::int64_t>& suffix = m_tokenizer.suffix_ids();
    const std::size_t specials = prefix.size() + suffix.size();
    // With a limit of 512 and one prefix and one suffix id, 510 text tokens fit. A limit at or
    // below the specials leaves zero rather than wrapping around.
    const std::size_t content_limit = m_token_limit > specials ? m_token_limit - specials : 0;

    std::vector<std::vector<std::int64_t>> rows;
    rows.reserve(texts.size());
    std::size_t longest = 0;
    for (const std::string& text : texts) {
        std::vector<Token> tokens = m_tokenizer.encode(text);
        // Cutting happens before the suffix is appended, so a truncated text still ends with its
        // closing ids.
        if (tokens.size() > content_limit) {
            tokens.resize(content_limit);
        }
        std::vector<std::int64_t> ids(prefix);
        for (const Token& token : tokens) {
            ids.push_back(token.id);
        }
        ids.insert(ids.end(), suffix.begin(), suffix.end());
        longest = std::max(longest, ids.size());
        rows.push_back(std::move(ids));
    }

    const std::size_t batch = texts.size();
    // Flat row-major tensors of batch by longest. Rows of 3 and 5 ids give 10 slots: row 0 keeps
    // its ids in 0 to 2, pad ids in 3 and 4, and an attention of 1 1 1 0 0.
    std::vector<std::int64_t> input_ids(batch * longest, m_pad_id);
    std::vector<std::int64_t> attention(batch * longest, 0);
    std::vector<std::int64_t> token_types(batch * longest, 0);
    for (std::size_t b = 0; b < batch; ++b) {
        std::copy(rows[b].begin(),
                  rows[b].end(),
                  input_ids.begin() + static_cast<std::ptrdiff_t>(b * longest));
        std::fill_n(
            attention.begin() + static_cast<std::ptrdiff_t>(b * longest), rows[b].size(), 1);
    }

    try {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(batch),
                                                static_cast<std::int64_t>(longest)};
        std::vector<Ort::Value> inputs;
        std::vector<const char*> names;
        const auto add = [&](const char* name, std::vector<std::int64_t>& data) {
            // CreateTensor wraps the vector's memory without copying, so the id, mask and type
            // vectors must outlive the run and must not be resized after this.
            inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(
                memory, data.data(), data.size(), shape.data(), shape.size()));
            names.push_back(name);
        };
        add("input_ids", input_ids);
        add("attention_mask", attention);
        if (m_takes_token_types) {
            add("token_type_ids", token_types);
        }
        const char* output_name = m_output_name.c_str();
        auto outputs = m_session.Run(
            Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(), &output_name, 1);
        // Reached once the run has returned; a run that throws is not counted.
        g_model_runs.fetch_add(1, std::memory_order_relaxed);
        const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
        const std::vector<std::int64_t> dims = info.GetShape();
        // The pointer arithmetic below relies on these dimensions, so a differing batch, row
        // length or element type must stop here.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 3 ||
            dims[0] != shape[0] || dims[1] != shape[1] || dims[2] <= 0) {
            return fail(
                fmt::format("the model answered a tensor of shape [{}] for a batch of [{}, {}]",
                            fmt::join(dims, ", "),
                            batch,
                            longest));
        }
        const auto width = static_cast<std::size_t>(dims[2]);
        const float* hidden = outputs[0].GetTensorData<float>();

        std::vector<std::vector<float>> vectors;
        vectors.reserve(batch);
        for (std::size_t b = 0; b < batch; ++b) {
            std::vector<float> sum(width, 0.0F);
            // The unpadded length, so the mean takes in the prefix and suffix ids but no padding.
            const std::size_t count = rows[b].size();
            for (std::size_t t = 0; t < count; ++t) {
                // Position t of row b starts at (b * longest + t) * width: with longest 5 and
                // width 384, row 1, position 2 starts at float 2688.
                const float* row = hidden + (b * longest + t) * width;
                for (std::size_t d = 0; d < width; ++d) {
                    sum[d] += row[d];
                }
            }
            float squares = 0.0F;
            for (float& value : sum) {
                // A row without ids would divide by zero; with the divisor raised to 1 its vector
                // stays zero.
                value /= static_cast<float>(std::max<std::size_t>(count, 1));
                squares += value * value;
            }
            const float length = std::sqrt(squares) + LENGTH_EPSILON;
            for (float& value : sum) {
                value /= length;
            }
            vectors.push_back(std::move(sum));
        }
        return vectors;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

Result<std::vector<std::vector<float>>> embed_texts(const EmbeddingEngineState& state,
                                                    const std::vector<std::string>& texts,
                                                    bool is_query) {
    if (!state.model) {
        return fail("Model not loaded or not available");
    }
    if (!state.model_name) {
        return fail("Model name not set");
    }
    const bool quantized = *state.model_name == QUANTIZED_MODEL_NAME;
    std::vector<std::string> inputs;
    inputs.reserve(texts.size());
    // For the quantised model the text cats goes in as search_query: cats or search_document:
    // cats, so is_query must match what the text is used for.
    for (const std::string& text : texts) {
        inputs.push_back(quantized ? (is_query ? "search_query: " : "search_document: ") + text
                                   : text);
    }
    std::vector<std::vector<float>> vectors;
    vectors.reserve(inputs.size());
    // The quantised model gets one run for the whole call, whatever its size; the lower bound of 1
    // keeps the loop step from being zero.
    const std::size_t batch =
        quantized ? std::max<std::size_t>(inputs.size(), 1) : SMALL_MODEL_BATCH;
    for (std::size_t first = 0; first < inputs.size(); first += batch) {
        // For the small model, 600 texts make runs of 256, 256 and 88.
        const std::size_t last = std::min(inputs.size(), first + batch);
        std::vector<std::string> slice(inputs.begin() + static_cast<std::ptrdiff_t>(first),
                                       inputs.begin() + static_cast<std::ptrdiff_t>(last));
        auto embedded = state.model->embed_batch(slice);
        if (!embedded) {
            // One failed run fails the whole call; vectors from earlier runs are dropped, so the
            // caller does not get a shortened list.
            auto text = fmt::format("Failed to generate embeddings: {}", embedded.error().message);
            write_diagnostic(DiagnosticStream::Err, text);
            return fail(std::move(text));
        }
        std::move(embedded->begin(), embedded->end(), std::back_inserter(vectors));
    }
    return vectors;
}

std::uint64_t model_run_count() {
    return g_model_runs.load(std::memory_order_relaxed);
}

}  // namespace vellaris::sqlite::embeddings
