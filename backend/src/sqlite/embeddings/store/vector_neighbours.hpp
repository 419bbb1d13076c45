#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite::embeddings {

/// The note filters both halves of a search apply; empty lists and absent
/// bounds filter nothing. Bounds are inclusive, in the stored unit (seconds).
struct NoteFilters {
    std::vector<std::string> file_ids;
    std::vector<std::string> path_prefixes;
    std::vector<std::string> excluded_file_ids;
    std::vector<std::string> excluded_path_prefixes;
    std::optional<std::int64_t> modified_after;
    std::optional<std::int64_t> modified_before;
    std::optional<std::int64_t> created_after;
    std::optional<std::int64_t> created_before;
};

using SqlValue = std::variant<std::string, std::int64_t>;

/// A statement's text with exactly one "?" per value, and the values in order.
struct BoundQuery {
    std::string sql;
    std::vector<SqlValue> values;
};

/// Pure: appends the filter clauses on `path_column` ("d.path", "cf.filepath")
/// and their values; a prefix is bound as "{prefix}%", its own "%" and "_"
/// staying wildcards.
void append_filter_clauses(BoundQuery& query,
                           std::string_view path_column,
                           const NoteFilters& filters);

/// Binds `query.values` in order to a prepared `statement`.
Result<void> bind_values(Statement& statement, const std::vector<SqlValue>& values);

/// Pure: `value` as a 32-bit float, beyond its range the infinity of its sign.
float narrow_to_float(double value);

/// One row of the neighbour query: "{hash}_{seq}" and 1 / (1 + cosine distance).
struct VectorNeighbour {
    std::string chunk_id;
    float score = 0;
};

/// Pure: the query vector as sqlite-vec reads it, each float the shortest
/// decimal that reads back to it and a whole number with ".0": [0.5,-0.25,1.0].
/// A value that is not a finite number answers an error.
Result<std::string> query_vector_json(const std::vector<float>& vector);

/// Pure: the neighbour statement and its values for a query vector already
/// written as JSON; k above SQLite's integer range is bound as its largest.
BoundQuery vector_neighbour_query(std::string_view workspace_id,
                                  std::string vector_json,
                                  std::string_view model_name,
                                  std::uint64_t k,
                                  const NoteFilters& filters);

/// The k stored chunk vectors of the workspace nearest to `vector` for
/// `model_name` at the current chunker version, then narrowed to active notes
/// and `filters`, nearest first: the filters apply after the k are chosen.
Result<std::vector<VectorNeighbour>> find_vector_neighbours(Connection& connection,
                                                            std::string_view workspace_id,
                                                            const std::vector<float>& vector,
                                                            std::string_view model_name,
                                                            std::uint64_t k,
                                                            const NoteFilters& filters);

}  // namespace vellaris::sqlite::embeddings
