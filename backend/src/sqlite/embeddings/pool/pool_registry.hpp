#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "lib/locked.hpp"
#include "lib/result.hpp"
#include "sqlite/embeddings/pool/connection_pool.hpp"

namespace vellaris::sqlite::embeddings {

using PooledConnection = ConnectionPool::Lease;

/// The pools of the embedding store, one per database path (keyed by the
/// path's text), kept until the registry ends.
class PoolRegistry {
public:
    explicit PoolRegistry(PoolSettings settings = {});

    /// Borrows a connection of `path`'s pool, building the pool (and its
    /// folder) on first use.
    Result<PooledConnection> get_pool(const std::filesystem::path& path);

    /// The connections open now in `path`'s pool, 0 without a pool (for tests).
    std::size_t open_connections(const std::filesystem::path& path);

private:
    PoolSettings m_settings;
    Locked<std::map<std::string, std::shared_ptr<ConnectionPool>>> m_pools;
};

/// Borrows from the process's own registry (the limits of PoolSettings{}).
Result<PooledConnection> get_pool(const std::filesystem::path& path);

/// Registers sqlite-vec, loaded from beside the executable, as an automatic
/// extension of every connection opened afterwards. Runs once per process; a
/// library that cannot be loaded is one line on standard error.
void register_vector_extension();

}  // namespace vellaris::sqlite::embeddings
