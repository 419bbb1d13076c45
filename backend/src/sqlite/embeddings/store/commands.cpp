// The embedding store's commands. Each one takes the database path on its
// own task, then on the blocking pool borrows a pooled connection, brings
// the schema up to date and runs its statements; the connection goes back to
// its pool when the job ends, whatever the outcome.

#include "sqlite/embeddings/store/commands.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "sqlite/database.hpp"
#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/chunk_lookup.hpp"
#include "sqlite/embeddings/store/hybrid_search.hpp"
#include "sqlite/embeddings/store/indexing.hpp"
#include "sqlite/embeddings/store/listings.hpp"
#include "sqlite/embeddings/store/maintenance.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/embeddings/store/similar_notes.hpp"
#include "sqlite/embeddings/store/stale_files.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

// `FIELDS` ties each key of the command's arguments to its member. Clearing needs no workspace
// path, so none is asked for.
struct WorkspaceIdArgs {
    std::string workspace_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &WorkspaceIdArgs::workspace_id));
};

// Shared by the listing commands. They test `workspace_path` for blankness only; the statements
// are given the id alone.
struct WorkspaceArgs {
    std::string workspace_id;
    std::string workspace_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &WorkspaceArgs::workspace_id),
                        field("workspacePath", &WorkspaceArgs::workspace_path));
};

// `valid_file_ids` goes to the pruning as received. An empty list does not end the command early,
// unlike a blank id or path.
struct PruneArgs {
    std::string workspace_id;
    std::string workspace_path;
    std::vector<std::string> valid_file_ids;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &PruneArgs::workspace_id),
                        field("workspacePath", &PruneArgs::workspace_path),
                        field("validFileIds", &PruneArgs::valid_file_ids));
};

struct ChunksArgs {
    std::string workspace_id;
    std::string workspace_path;
    // A nested object under the key "request", described by the `FIELDS` of its own type.
    EmbeddingChunksRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ChunksArgs::workspace_id),
                        field("workspacePath", &ChunksArgs::workspace_path),
                        field("request", &ChunksArgs::request));
};

struct SearchArgs {
    std::string workspace_id;
    std::string workspace_path;
    // Handed whole to hybrid_search. The id beside it says which workspace to search and is not
    // part of the request.
    EmbeddingSearchRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &SearchArgs::workspace_id),
                        field("workspacePath", &SearchArgs::workspace_path),
                        field("request", &SearchArgs::request));
};

struct SimilarArgs {
    std::string workspace_id;
    std::string workspace_path;
    // Handed whole to find_similar_notes, in the same way as the search request above.
    SimilarNotesRequest request;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &SimilarArgs::workspace_id),
                        field("workspacePath", &SimilarArgs::workspace_path),
                        field("request", &SimilarArgs::request));
};

// The one argument set here with an optional member: a caller may leave the chunker version open,
// and the command then compares with CHUNKER_VERSION.
struct StaleArgs {
    std::string workspace_id;
    std::string workspace_path;
    std::vector<FileTimestamp> file_timestamps;
    std::string model_name;
    std::optional<std::int64_t> chunker_version;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &StaleArgs::workspace_id),
                        field("workspacePath", &StaleArgs::workspace_path),
                        field("fileTimestamps", &StaleArgs::file_timestamps),
                        field("modelName", &StaleArgs::model_name),
                        field("chunkerVersion", &StaleArgs::chunker_version));
};

/// The blank test only: the values themselves are used as received.
bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

/// The common course of a store command: `work(connection)` returns the
/// command's Result; a job that does not finish answers "{join_text}: {}".
template <class Work, class R = std::invoke_result_t<Work, Connection&>>
R with_embedding_store(CommandCall& call, std::string_view join_text, Work work) {
    // Resolved before the job starts, since the job does not capture `call`. A failure here
    // returns at once, without borrowing a connection.
    auto path = app_database_path(call.app);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    // Two results are nested: the outer one says whether the job finished, the inner `R` is the
    // command's own answer. The closure owns the path and `work`, so it refers to nothing on this
    // stack frame. It is not mutable, so `work` has to be callable as const.
    auto outcome = call.app.runtime.run_blocking(
        [path = std::move(*path), work = std::move(work)]() -> Result<R> {
            auto connection = get_pool(path);
            if (!connection) {
                // The error is built as an `R` on purpose. A bare unexpected value would land in
                // the outer result and come out with the join text in front, as if the job had not
                // finished.
                return R(tl::unexpect, connection.error());
            }
            // Runs on every call and before `work`, whose statements rely on the tables being
            // there.
            if (auto initialized = initialize_database(**connection); !initialized) {
                return R(tl::unexpect, initialized.error());
            }
            // An error from `work` is still a finished job: it travels in the inner result and
            // reaches the caller unchanged.
            return work(**connection);
        });
    if (!outcome) {
        // Only the outer failure gets the prefix, for example "Prune join error: " followed by the
        // runtime's message.
        return fail(fmt::format("{}: {}", join_text, outcome.error().message));
    }
    // Takes off the outer layer and leaves the command's own value or error.
    return std::move(*outcome);
}

}  // namespace

// Blank ids or paths are treated in two ways. Indexing, chunk lookup and the two searches answer
// with an error; clearing, pruning, the stale check and the listings succeed with nothing done or
// an empty list. Only indexing, clearing and pruning are marked as writing, so a new command that
// changes the store needs that mark too. The handlers capture `state.engine` by value and hold no
// reference to `state`.
void register_embedding_store_commands(CommandTable& table,
                                       vellaris::embeddings::AppEmbeddingState& state) {
    // Does not go through with_embedding_store: index_documents takes the database path instead of
    // a borrowed connection, so this handler repeats the path and job steps itself.
    table.add_async<IndexEmbeddingsRequest>(
        "index_workspace_embeddings",
        [engine = state.engine](CommandCall& call, const IndexEmbeddingsRequest& args)
            -> Result<IndexEmbeddingsResult> {
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return fail("Workspace ID and path cannot be empty");
            }
            auto path = app_database_path(call.app);
            if (!path) {
                return tl::make_unexpected(path.error());
            }
            // The job gets its own copy of all the arguments and of the engine handle. The nested
            // result has the same meaning as in with_embedding_store: outer for the job, inner for
            // the indexing.
            auto outcome = call.app.runtime.run_blocking(
                [path = std::move(*path), args, engine]() -> Result<Result<IndexEmbeddingsResult>> {
                    return index_documents(path, args, *engine);
                });
            if (!outcome) {
                // Reached only when the job did not finish; an error from index_documents is
                // passed on below without this prefix.
                return fail(fmt::format("Indexing join error: {}", outcome.error().message));
            }
            return std::move(*outcome);
        },
        {.writes = true});

    table.add_async<WorkspaceIdArgs>(
        "clear_workspace_embeddings",
        [](CommandCall& call, const WorkspaceIdArgs& args) -> Result<void> {
            // A blank id succeeds without opening the database, so nothing is cleared.
            if (is_blank(args.workspace_id)) {
                return {};
            }
            // The closure copies the id out of `args`, because it is moved into a job on another
            // thread.
            return with_embedding_store(
                call, "Clear join error", [id = args.workspace_id](Connection& connection) {
                    return clear_workspace_embeddings(connection, id);
                });
        },
        {.writes = true});

    table.add_async<PruneArgs>(
        "prune_workspace_embeddings",
        [](CommandCall& call, const PruneArgs& args) -> Result<void> {
            // Checked before the database is touched, so a blank id or path deletes nothing and
            // still reports success.
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return {};
            }
            return with_embedding_store(
                call,
                "Prune join error",
                [id = args.workspace_id, valid = args.valid_file_ids](Connection& connection) {
                    // Only the id and the list of valid files reach the pruning; the path has done
                    // its part in the check above.
                    return prune_workspace_embeddings(connection, id, valid);
                });
        },
        {.writes = true});

    table.add_async<WorkspaceArgs>(
        "get_workspace_embedding_folder_counts",
        [](CommandCall& call,
           const WorkspaceArgs& args) -> Result<std::vector<EmbeddingFolderCount>> {
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                // The braces make a successful result holding an empty vector, not an error.
                return {};
            }
            return with_embedding_store(
                call, "Folder count join error", [id = args.workspace_id](Connection& connection) {
                    return get_workspace_embedding_folder_counts(connection, id);
                });
        });

    table.add_async<ChunksArgs>(
        "get_workspace_embedding_chunks",
        [](CommandCall& call, const ChunksArgs& args) -> Result<std::vector<EmbeddingChunkHit>> {
            // An error here, where the listings give an empty answer, lets the caller tell a
            // missing workspace from one without matching chunks.
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return fail("Workspace ID and path cannot be empty");
            }
            return with_embedding_store(
                call,
                "Chunk lookup join error",
                [id = args.workspace_id, request = args.request](Connection& connection) {
                    // The request's limit and its lists are passed as received; the minimum of one
                    // chunk per note is left to lookup_chunks.
                    return lookup_chunks(connection, id, request);
                });
        });

    table.add_async<SearchArgs>(
        "search_workspace_embeddings",
        [engine = state.engine](CommandCall& call,
                                const SearchArgs& args) -> Result<std::vector<EmbeddingChunkHit>> {
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return fail("Workspace ID and path cannot be empty");
            }
            // The engine handle is copied once more, from the handler into the job, so the handler
            // keeps its own for the next call.
            return with_embedding_store(
                call,
                "Search join error",
                [engine, id = args.workspace_id, request = args.request](Connection& connection) {
                    // The engine is used inside the job, so whatever it computes for the query
                    // runs on the blocking pool while the connection is borrowed.
                    return hybrid_search(connection, id, request, *engine);
                });
        });

    table.add_async<SimilarArgs>(
        "search_similar_notes",
        [engine = state.engine](CommandCall& call,
                                const SimilarArgs& args) -> Result<std::vector<EmbeddingChunkHit>> {
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return fail("Workspace ID and path cannot be empty");
            }
            // The join text is the same as for search_workspace_embeddings, so that message alone
            // does not tell which of the two commands failed.
            return with_embedding_store(
                call,
                "Search join error",
                [engine, id = args.workspace_id, request = args.request](Connection& connection) {
                    return find_similar_notes(connection, id, request, *engine);
                });
        });

    table.add_async<StaleArgs>(
        "list_stale_embedding_files",
        [](CommandCall& call, const StaleArgs& args) -> Result<std::vector<std::string>> {
            // With no files to compare nothing can be stale, so an empty list answers at once,
            // without a job or a connection.
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path) ||
                args.file_timestamps.empty()) {
                return {};
            }
            // The version is settled while the closure is built: the caller's number if given,
            // else CHUNKER_VERSION. The job then sees a plain value, and a caller that passes
            // another version has the files compared with that one.
            return with_embedding_store(
                call,
                "Stale check join error",
                [id = args.workspace_id,
                 files = args.file_timestamps,
                 model = args.model_name,
                 version = args.chunker_version.value_or(CHUNKER_VERSION)](Connection& connection) {
                    return find_stale_files(connection, id, files, model, version);
                });
        });

    table.add_async<WorkspaceArgs>(
        "list_workspace_embedding_files",
        [](CommandCall& call, const WorkspaceArgs& args) -> Result<std::vector<std::string>> {
            // A blank workspace gives an empty list, which a caller cannot tell from a workspace
            // with nothing indexed.
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return {};
            }
            return with_embedding_store(
                call, "List join error", [id = args.workspace_id](Connection& connection) {
                    return list_workspace_embedding_files(connection, id);
                });
        });

    table.add_async<WorkspaceArgs>(
        "list_workspace_embedding_status",
        [](CommandCall& call,
           const WorkspaceArgs& args) -> Result<std::vector<EmbeddingFileStatus>> {
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return {};
            }
            // No write mark is given for this or the other listings, though with_embedding_store
            // may still bring the schema up to date before the query.
            return with_embedding_store(
                call, "List status join error", [id = args.workspace_id](Connection& connection) {
                    return list_workspace_embedding_status(connection, id);
                });
        });

    table.add_async<WorkspaceArgs>(
        "list_workspace_embedding_errors",
        [](CommandCall& call,
           const WorkspaceArgs& args) -> Result<std::vector<EmbeddingFileError>> {
            if (is_blank(args.workspace_id) || is_blank(args.workspace_path)) {
                return {};
            }
            // Failures recorded for files are the value of this command. A failure of the query
            // itself comes back as the command's error instead.
            return with_embedding_store(
                call, "List errors join error", [id = args.workspace_id](Connection& connection) {
                    return list_workspace_embedding_errors(connection, id);
                });
        });
}

}  // namespace vellaris::sqlite::embeddings
