/*
 * Reads the active rows of embedding_documents for one workspace and returns them as paths, as
 * status records or as error entries, with JSON forms for the two record types. The three listings
 * share one helper that prepares, binds and reads, and differ in their SQL, their error texts and
 * the lambda that turns a row into a value. Nothing is written, and no query has an ORDER BY, so
 * callers must not rely on the order. A failure at any stage ends the listing with an error
 * instead of a partial list.
 */
#include "sqlite/embeddings/store/listings.hpp"

#include <fmt/format.h>

#include "lib/try.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

/// Runs one listing query with its three texts: preparing, starting, reading.
template <class ReadRow>
auto list_rows(Connection& connection,
               std::string_view sql,
               std::string_view workspace_id,
               std::string_view prepare_text,
               std::string_view query_text,
               std::string_view read_text,
               ReadRow read_row) -> decltype(std::declval<Statement&>().all_rows(read_row)) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return fail(fmt::format("{}: {}", prepare_text, statement.error().message));
    }
    // Binding counts as starting the query, so its failure carries query_text; a failure while
    // stepping or converting a row carries read_text.
    if (auto bound = statement->bind_all(workspace_id); !bound) {
        return fail(fmt::format("{}: {}", query_text, bound.error().message));
    }
    auto rows = statement->all_rows(read_row);
    if (!rows) {
        return fail(fmt::format("{}: {}", read_text, rows.error().message));
    }
    return rows;
}

}  // namespace

ordered_json to_json(const EmbeddingFileError& entry) {
    return {{"id", entry.id}, {"error", entry.error}};
}

ordered_json to_json(const EmbeddingFileStatus& entry) {
    return {{"id", entry.id},
            {"created_at", entry.created_at},
            {"modified_at", entry.modified_at},
            {"has_error", entry.has_error}};
}

Result<std::vector<std::string>> list_workspace_embedding_files(Connection& connection,
                                                                std::string_view workspace_id) {
    return list_rows(connection,
                     "SELECT path FROM embedding_documents WHERE workspace_id = ? AND active = 1",
                     workspace_id,
                     "Failed to prepare documents query",
                     "Failed to fetch documents",
                     "Failed to read path",
                     [](Statement& row) { return row.text(0); });
}

Result<std::vector<EmbeddingFileStatus>>
list_workspace_embedding_status(Connection& connection, std::string_view workspace_id) {
    return list_rows(connection,
                     "SELECT path, created_at, modified_at, embedding_error FROM "
                     "embedding_documents WHERE workspace_id = ? AND active = 1",
                     workspace_id,
                     "Failed to prepare documents query",
                     "Failed to fetch documents",
                     "Failed to read status",
                     [](Statement& row) -> Result<EmbeddingFileStatus> {
                         // The column numbers follow the SELECT list, 0 for path up to 3 for
                         // embedding_error, so change both together. A failed read leaves the
                         // lambda through TRY and fails the whole listing.
                         EmbeddingFileStatus status;
                         status.id = TRY(row.text(0));
                         status.created_at = TRY(row.integer(1));
                         status.modified_at = TRY(row.integer(2));
                         // Only NULL means no error: an empty text still gives true, which agrees
                         // with the IS NOT NULL filter of the error listing.
                         status.has_error = TRY(row.optional_text(3)).has_value();
                         return status;
                     });
}

Result<std::vector<EmbeddingFileError>>
list_workspace_embedding_errors(Connection& connection, std::string_view workspace_id) {
    return list_rows(connection,
                     "SELECT path, embedding_error FROM embedding_documents WHERE workspace_id = ? "
                     "AND active = 1 AND embedding_error IS NOT NULL",
                     workspace_id,
                     "Failed to prepare error query",
                     "Failed to fetch embedding errors",
                     "Failed to read error",
                     [](Statement& row) -> Result<EmbeddingFileError> {
                         // The query has already dropped NULL errors, so column 1 is read as plain
                         // text here, where the status listing needs the optional read.
                         return EmbeddingFileError{TRY(row.text(0)), TRY(row.text(1))};
                     });
}

}  // namespace vellaris::sqlite::embeddings
