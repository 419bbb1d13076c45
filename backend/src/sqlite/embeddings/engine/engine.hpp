#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::sqlite::embeddings {

inline constexpr std::string_view SMALL_MODEL_NAME = "all-MiniLM-L6-v2";
inline constexpr std::string_view QUANTIZED_MODEL_NAME = "nomic-embed-text-v1.5-q";

enum class SupportedModel { Small, Quantized };

/// The supported model of that exact name.
std::optional<SupportedModel> supported_model(std::string_view name);

/// A model built from its folder: the ONNX Runtime session and the tokenizer
/// with the folder's settings.
class EmbeddingPipeline;

/// Reads the model's files from `folder` itself (nothing is downloaded) and
/// builds the pipeline; a failure answers the cause.
Result<std::shared_ptr<EmbeddingPipeline>> build_pipeline(SupportedModel model,
                                                          const std::filesystem::path& folder);

/// The engine behind the embedding state's one lock; empty until a load succeeds.
struct EmbeddingEngineState {
    std::shared_ptr<EmbeddingPipeline> model;
    std::optional<std::string> model_name;
    std::optional<std::string> model_path;
};

/// One unit-length vector per text, in order; queries and passages differ
/// only for the quantised model, which prefixes them. The caller holds the lock.
Result<std::vector<std::vector<float>>> embed_texts(const EmbeddingEngineState& state,
                                                    const std::vector<std::string>& texts,
                                                    bool is_query);

/// How many model runs this process has made (batches, not texts).
std::uint64_t model_run_count();

}  // namespace vellaris::sqlite::embeddings
