#pragma once

#include <memory>

#include "lib/locked.hpp"
#include "sqlite/embeddings/engine/engine.hpp"

namespace vellaris::embeddings {

/// The embedding engine behind its one lock, held for a whole load, unload
/// or embedding call; shared with the indexing tasks.
struct AppEmbeddingState {
    std::shared_ptr<Locked<sqlite::embeddings::EmbeddingEngineState>> engine =
        std::make_shared<Locked<sqlite::embeddings::EmbeddingEngineState>>("embedding engine");
};

}  // namespace vellaris::embeddings
