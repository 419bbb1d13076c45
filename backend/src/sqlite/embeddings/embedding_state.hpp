#pragma once

#include <memory>

#include "lib/locked.hpp"

namespace vellaris::embeddings {

class EmbeddingEngine;

/// The loaded embedding engine, if any; shared with the indexing tasks.
struct AppEmbeddingState {
    std::shared_ptr<Locked<std::shared_ptr<EmbeddingEngine>>> engine =
        std::make_shared<Locked<std::shared_ptr<EmbeddingEngine>>>("embedding engine");
};

}  // namespace vellaris::embeddings
