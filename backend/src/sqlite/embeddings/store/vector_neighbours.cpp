/*
 * Builds, binds and runs the nearest-neighbour SELECT over stored chunk vectors, growing the SQL
 * text and its values side by side in one BoundQuery. vector_neighbour_query lays down the fixed
 * part, append_filter_clauses adds the optional conditions, and the LIMIT closes it; since the
 * placeholders are bare "?", the order of appending is the order of binding.
 * find_vector_neighbours prepares that text, fills in the serialized vector, binds, and steps
 * through the rows, turning distances into scores. Failures come back as Result errors, those of
 * the statement with the stage in front.
 */
#include "sqlite/embeddings/store/vector_neighbours.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "lib/try.hpp"
#include "sqlite/embeddings/store/stale_files.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

tl::unexpected<Error> failed(std::string_view what, const Error& error) {
    return fail(fmt::format("{}: {}", what, error.message));
}

/// " AND {column} IN (?,?)" and the like, one "?" per entry.
void append_list_clause(BoundQuery& query,
                        std::string_view opening,
                        std::string_view column,
                        std::string_view operation,
                        const std::vector<std::string>& entries) {
    // An empty list must add nothing: SQLite accepts "IN ()" but it matches no row, so an unset
    // filter would reject everything.
    if (entries.empty()) {
        return;
    }
    query.sql += opening;
    query.sql += column;
    query.sql += operation;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        query.sql += i == 0 ? "?" : ",?";
        query.values.emplace_back(entries[i]);
    }
    // Closes the parenthesis that came in with `operation`.
    query.sql += ')';
}

/// " AND ({column} LIKE ? OR {column} LIKE ?)" and the like.
void append_prefix_clause(BoundQuery& query,
                          std::string_view opening,
                          std::string_view column,
                          const std::vector<std::string>& prefixes) {
    // Without prefixes the clause would read " AND ()", a syntax error.
    if (prefixes.empty()) {
        return;
    }
    query.sql += opening;
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        // The column is spliced in as text and so must be a name fixed in code; the prefix travels
        // only as a bound value.
        query.sql += fmt::format("{}{} LIKE ?", i == 0 ? "" : " OR ", column);
        query.values.emplace_back(fmt::format("{}%", prefixes[i]));
    }
    query.sql += ')';
}

// Only an absent bound is skipped; a bound of 0 still filters. `clause` must hold exactly one "?",
// for the one value added.
void append_bound(BoundQuery& query,
                  std::string_view clause,
                  const std::optional<std::int64_t>& bound) {
    if (bound) {
        query.sql += clause;
        query.values.emplace_back(*bound);
    }
}

/// SQLite's integers are signed: a larger count is bound as the largest.
std::int64_t sql_count(std::uint64_t count) {
    // The minimum is taken in unsigned 64 bits, so the cast cannot wrap to a negative number: 2^63
    // becomes 2^63 - 1.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

void append_filter_clauses(BoundQuery& query,
                           std::string_view path_column,
                           const NoteFilters& filters) {
    // The clauses narrow one another through AND, while the prefixes inside one clause are
    // alternatives. The time bounds name the alias d whatever `path_column` is, so the statement
    // being extended must have a d with modified_at and created_at.
    append_list_clause(query, " AND ", path_column, " IN (", filters.file_ids);
    append_prefix_clause(query, " AND (", path_column, filters.path_prefixes);
    append_list_clause(query, " AND ", path_column, " NOT IN (", filters.excluded_file_ids);
    append_prefix_clause(query, " AND NOT (", path_column, filters.excluded_path_prefixes);
    append_bound(query, " AND d.modified_at >= ?", filters.modified_after);
    append_bound(query, " AND d.modified_at <= ?", filters.modified_before);
    append_bound(query, " AND d.created_at >= ?", filters.created_after);
    append_bound(query, " AND d.created_at <= ?", filters.created_before);
}

Result<void> bind_values(Statement& statement, const std::vector<SqlValue>& values) {
    int index = 0;
    for (const SqlValue& value : values) {
        // SQLite numbers its parameters from 1, so the index is raised before its first use.
        ++index;
        auto bound = std::visit([&](const auto& v) { return statement.bind(index, v); }, value);
        if (!bound) {
            return bound;
        }
    }
    return {};
}

Result<std::string> query_vector_json(const std::vector<float>& vector) {
    std::string out = "[";
    std::array<char, 32> buffer{};
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // JSON has no spelling for NaN or infinity, so the first such value ends the work and its
        // position goes into the message.
        if (!std::isfinite(vector[i])) {
            return fail(fmt::format("Failed to serialize query embedding: value {} is not a "
                                    "finite number",
                                    i));
        }
        if (i > 0) {
            out += ',';
        }
        // The shortest form of a float, sign and exponent included, stays well under 32
        // characters, so the buffer cannot run out.
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), vector[i]);
        const std::string_view number(buffer.data(), written.ptr);
        out += number;
        // A whole number stays a float to the reader: 1 is written 1.0.
        if (number.find_first_of(".e") == std::string_view::npos) {
            // A form such as 1e+10 is left alone by the test, because ".0" after an exponent would
            // break the number.
            out += ".0";
        }
    }
    out += ']';
    return out;
}

BoundQuery vector_neighbour_query(std::string_view workspace_id,
                                  std::string vector_json,
                                  std::string_view model_name,
                                  std::uint64_t k,
                                  const NoteFilters& filters) {
    // An embedding id is matched by rebuilding it as workspace:hash_seq. The model, chunker
    // version and active tests sit on joined tables, so fewer than k rows may come back; where
    // several active documents share a hash, the join yields that chunk once for each.
    BoundQuery query{
        "SELECT cv.hash || '_' || cv.seq, v.distance FROM embedding_vectors_vec v JOIN "
        "embedding_content_vectors cv ON v.embedding_id = cv.workspace_id || ':' || cv.hash || "
        "'_' || cv.seq JOIN embedding_documents d ON cv.workspace_id = d.workspace_id AND cv.hash "
        "= d.hash WHERE v.embedding MATCH ? AND k = ? AND v.workspace_id = ? AND cv.model = ? AND "
        "cv.chunker_version = ? AND d.active = 1",
        {std::move(vector_json),
         sql_count(k),
         std::string(workspace_id),
         std::string(model_name),
         CHUNKER_VERSION}};
    // The filters extend the WHERE clause, so they have to be appended before ORDER BY.
    append_filter_clauses(query, "d.path", filters);
    query.sql += " ORDER BY v.distance LIMIT ?";
    // k is bound a second time, as the last value, for the "?" of the LIMIT.
    query.values.emplace_back(sql_count(k));
    return query;
}

Result<std::vector<VectorNeighbour>> find_vector_neighbours(Connection& connection,
                                                            std::string_view workspace_id,
                                                            const std::vector<float>& vector,
                                                            std::string_view model_name,
                                                            std::uint64_t k,
                                                            const NoteFilters& filters) {
    BoundQuery query = vector_neighbour_query(workspace_id, {}, model_name, k, filters);
    auto statement = connection.prepare(query.sql);
    if (!statement) {
        return failed("Failed to prepare vector query", statement.error());
    }
    // The vector belongs in the first value because MATCH holds the first "?" of the text. It was
    // left empty until now, so a failed prepare is reported before a bad vector value.
    query.values.front() = TRY(query_vector_json(vector));
    if (auto bound = bind_values(*statement, query.values); !bound) {
        return failed("Failed to execute vector query", bound.error());
    }
    std::vector<VectorNeighbour> neighbours;
    for (;;) {
        auto more = statement->step();
        if (!more) {
            return failed("Failed vector row", more.error());
        }
        if (!*more) {
            return neighbours;
        }
        auto chunk_id = statement->text(0);
        if (!chunk_id) {
            return failed("Failed to read hash_seq", chunk_id.error());
        }
        auto distance = statement->real(1);
        if (!distance) {
            return failed("Failed vector row", distance.error());
        }
        const float narrow = narrow_to_float(*distance);
        // Nearer means higher: distance 0 scores 1, distance 1 scores 0.5, and an infinite
        // distance scores 0.
        neighbours.push_back(VectorNeighbour{std::move(*chunk_id), 1.0F / (1.0F + narrow)});
    }
}

float narrow_to_float(double value) {
    constexpr double LARGEST = std::numeric_limits<float>::max();
    // Casting a double beyond float's range is undefined behaviour, so both ends are tested first.
    // NaN fails both comparisons and stays NaN through the cast.
    if (value > LARGEST) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -LARGEST) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

}  // namespace vellaris::sqlite::embeddings
