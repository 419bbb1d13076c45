/*
 * Offers text search and reads of the search index as commands. Both text searches turn their
 * arguments into a TextSearchRequest and meet in run_text_search; the indexed one differs only in
 * attaching an index context first. The two get commands check the workspace id, find the database
 * path and call the index functions directly, registered as blocking. The SearchState is captured
 * by reference, so it must outlive the registered handlers.
 */
#include "sqlite/search/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/uuid_text.hpp"
#include "markdown/search/query.hpp"
#include "sqlite/database.hpp"
#include "sqlite/search/search_job.hpp"
#include "sqlite/search/stored_documents.hpp"

namespace vellaris::sqlite::search {
namespace {

using markdown::search::SearchFileResult;
using markdown::search::SearchIndexContext;
using markdown::search::TextSearchRequest;

// The request itself, read from the arguments in its own order (its index
// context is never an argument).
struct TextSearchArgs : TextSearchRequest {
    // The member pointers name the base TextSearchRequest, which lets the derived argument structs
    // reuse this tuple unchanged.
    static constexpr auto FIELDS =
        std::make_tuple(field("rootDir", &TextSearchRequest::root_dir),
                        field("query", &TextSearchRequest::query),
                        field("caseSensitive", &TextSearchRequest::case_sensitive),
                        field("matchWhole", &TextSearchRequest::match_whole),
                        field("useRegex", &TextSearchRequest::use_regex),
                        field("contextLines", &TextSearchRequest::context_lines),
                        field("searchScope", &TextSearchRequest::search_scope),
                        field("searchFolder", &TextSearchRequest::search_folder),
                        field("excludeSearchScope", &TextSearchRequest::exclude_search_scope));
};

// Inherits the search arguments and adds the workspace whose index is to be used.
struct IndexedTextSearchArgs : TextSearchArgs {
    std::string workspace_id;
    // This FIELDS hides the inherited one, so it has to join that tuple in; without tuple_cat only
    // workspaceId would be read.
    static constexpr auto FIELDS =
        std::tuple_cat(std::make_tuple(field("workspaceId", &IndexedTextSearchArgs::workspace_id)),
                       TextSearchArgs::FIELDS);
};

struct IndexedFrontmatterArgs {
    std::string workspace_id;
    std::string root_dir;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &IndexedFrontmatterArgs::workspace_id),
                        field("rootDir", &IndexedFrontmatterArgs::root_dir));
};

struct IndexedContentStatsArgs {
    std::string workspace_id;
    std::string root_dir;
    std::vector<std::string> paths;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &IndexedContentStatsArgs::workspace_id),
                        field("rootDir", &IndexedContentStatsArgs::root_dir),
                        field("paths", &IndexedContentStatsArgs::paths));
};

// Copies only the base part. The workspace id of an IndexedTextSearchArgs does not travel along,
// and the caller has to place it in the index context itself.
TextSearchRequest to_request(const TextSearchArgs& args) {
    return args;
}

/// Prepares the search on the calling task, then runs its one job on the
/// blocking pool and waits for it.
Result<std::vector<SearchFileResult>>
run_text_search(CommandCall& call, SearchState& state, TextSearchRequest request) {
    auto prepared = markdown::search::prepare_text_search(std::move(request));
    if (!prepared) {
        return tl::make_unexpected(prepared.error());
    }
    // Preparation can succeed without yielding a job. The answer is then an empty result list, and
    // the blocking pool is not used.
    if (!*prepared) {
        return std::vector<SearchFileResult>();
    }
    // Two results are nested: the outer one tells whether the task ran to its end, the inner one
    // is the search's own answer. The job is moved into the lambda, which must be mutable so it
    // can move the job on. `state` can be borrowed because this call waits for the task.
    auto outcome = call.app.runtime.run_blocking(
        [job = std::move(**prepared),
         &state]() mutable -> Result<Result<std::vector<SearchFileResult>>> {
            return run_search_job(std::move(job), state.workers);
        });
    if (!outcome) {
        return fail(fmt::format("Search panicked: {}", outcome.error().message));
    }
    // Hands on the inner result, so an error of the search itself reaches the caller without the
    // "Search panicked" prefix.
    return std::move(*outcome);
}

}  // namespace

void register_search_commands(CommandTable& table, SearchState& state) {
    table.add_async<TextSearchArgs>("text_search",
                                    [&state](CommandCall& call, const TextSearchArgs& args) {
                                        return run_text_search(call, state, to_request(args));
                                    });

    table.add_async<IndexedTextSearchArgs>(
        "indexed_text_search", [&state](CommandCall& call, const IndexedTextSearchArgs& args) {
            // `args` is const, so the index context is set on this copy.
            TextSearchRequest request = to_request(args);
            // Without a database path or a workspace id the search reads the files.
            if (auto database = app_database_path(call.app);
                database && !args.workspace_id.empty()) {
                // Only emptiness of the id is checked here; unlike in the two get commands below,
                // an id that is not a UUID is no error at this point.
                request.index_context = SearchIndexContext{std::move(*database), args.workspace_id};
            }
            return run_text_search(call, state, std::move(request));
        });

    table.add_async<IndexedFrontmatterArgs>(
        "get_indexed_frontmatter",
        [&state](CommandCall& call, const IndexedFrontmatterArgs& args)
            -> Result<std::vector<workspace::NoteFrontmatter>> {
            // The id is checked before the database is looked up, so a malformed id gets its own
            // message even when no database path is available.
            if (!is_uuid_text(args.workspace_id)) {
                return fail(std::string(NOT_A_UUID_TEXT));
            }
            auto database = app_database_path(call.app);
            // There are no files to fall back on here, so a missing database path is returned as
            // an error, unlike in indexed_text_search.
            if (!database) {
                return tl::make_unexpected(database.error());
            }
            return get_indexed_frontmatter(
                *database, state.workers, args.workspace_id, args.root_dir);
        },
        {.blocking = true});

    table.add_async<IndexedContentStatsArgs>(
        "get_indexed_content_stats",
        [](CommandCall& call,
           const IndexedContentStatsArgs& args) -> Result<std::vector<IndexedContentStats>> {
            if (!is_uuid_text(args.workspace_id)) {
                return fail(std::string(NOT_A_UUID_TEXT));
            }
            auto database = app_database_path(call.app);
            if (!database) {
                return tl::make_unexpected(database.error());
            }
            // Answers for the listed paths without the shared workers, which is why this lambda
            // captures no state.
            return get_indexed_content_stats(
                *database, args.workspace_id, args.root_dir, args.paths);
        },
        {.blocking = true});
}

}  // namespace vellaris::sqlite::search
