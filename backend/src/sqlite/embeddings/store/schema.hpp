#pragma once

#include <cstdint>

#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite::embeddings {

/// The version of the embedding tables; any other stored version clears them.
inline constexpr std::int64_t EMBEDDING_SCHEMA_VERSION = 4;

/// Brings the embedding tables to EMBEDDING_SCHEMA_VERSION inside one
/// immediate transaction and writes its progress lines to standard output.
/// Runs on every borrowed connection, before the borrower's statements.
Result<void> initialize_database(Connection& connection);

/// Makes `embedding_vectors_vec` hold vectors of `dimension` floats,
/// recreating it empty when it is missing or declared otherwise.
Result<void> ensure_vector_table(Connection& connection, std::uint64_t dimension);

Result<bool> vector_table_exists(Connection& connection);

}  // namespace vellaris::sqlite::embeddings
