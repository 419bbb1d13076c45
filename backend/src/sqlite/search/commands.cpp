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

struct TextSearchArgs {
    std::string root_dir;
    std::string query;
    bool case_sensitive = false;
    bool match_whole = false;
    bool use_regex = false;
    std::optional<std::uint64_t> context_lines;
    std::optional<std::string> search_scope;
    std::optional<std::string> search_folder;
    std::optional<bool> exclude_search_scope;
    static constexpr auto FIELDS =
        std::make_tuple(field("rootDir", &TextSearchArgs::root_dir),
                        field("query", &TextSearchArgs::query),
                        field("caseSensitive", &TextSearchArgs::case_sensitive),
                        field("matchWhole", &TextSearchArgs::match_whole),
                        field("useRegex", &TextSearchArgs::use_regex),
                        field("contextLines", &TextSearchArgs::context_lines),
                        field("searchScope", &TextSearchArgs::search_scope),
                        field("searchFolder", &TextSearchArgs::search_folder),
                        field("excludeSearchScope", &TextSearchArgs::exclude_search_scope));
};

struct IndexedTextSearchArgs {
    std::string workspace_id;
    std::string root_dir;
    std::string query;
    bool case_sensitive = false;
    bool match_whole = false;
    bool use_regex = false;
    std::optional<std::uint64_t> context_lines;
    std::optional<std::string> search_scope;
    std::optional<std::string> search_folder;
    std::optional<bool> exclude_search_scope;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &IndexedTextSearchArgs::workspace_id),
                        field("rootDir", &IndexedTextSearchArgs::root_dir),
                        field("query", &IndexedTextSearchArgs::query),
                        field("caseSensitive", &IndexedTextSearchArgs::case_sensitive),
                        field("matchWhole", &IndexedTextSearchArgs::match_whole),
                        field("useRegex", &IndexedTextSearchArgs::use_regex),
                        field("contextLines", &IndexedTextSearchArgs::context_lines),
                        field("searchScope", &IndexedTextSearchArgs::search_scope),
                        field("searchFolder", &IndexedTextSearchArgs::search_folder),
                        field("excludeSearchScope", &IndexedTextSearchArgs::exclude_search_scope));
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

template <class Args>
TextSearchRequest to_request(const Args& args) {
    TextSearchRequest request;
    request.root_dir = args.root_dir;
    request.query = args.query;
    request.case_sensitive = args.case_sensitive;
    request.match_whole = args.match_whole;
    request.use_regex = args.use_regex;
    request.context_lines = args.context_lines;
    request.search_scope = args.search_scope;
    request.search_folder = args.search_folder;
    request.exclude_search_scope = args.exclude_search_scope;
    return request;
}

/// Prepares the search on the calling task, then runs its one job on the
/// blocking pool and waits for it.
Result<std::vector<SearchFileResult>>
run_text_search(CommandCall& call, SearchState& state, TextSearchRequest request) {
    auto prepared = markdown::search::prepare_text_search(std::move(request));
    if (!prepared) {
        return tl::make_unexpected(prepared.error());
    }
    if (!*prepared) {
        return std::vector<SearchFileResult>();
    }
    auto outcome = call.app.runtime.run_blocking(
        [job = std::move(**prepared),
         &state]() mutable -> Result<Result<std::vector<SearchFileResult>>> {
            return run_search_job(std::move(job), state.workers);
        });
    if (!outcome) {
        return fail(fmt::format("Search panicked: {}", outcome.error().message));
    }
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
            TextSearchRequest request = to_request(args);
            // Without a database path or a workspace id the search reads the files.
            if (auto database = app_database_path(call.app);
                database && !args.workspace_id.empty()) {
                request.index_context = SearchIndexContext{std::move(*database), args.workspace_id};
            }
            return run_text_search(call, state, std::move(request));
        });

    table.add_async<IndexedFrontmatterArgs>(
        "get_indexed_frontmatter",
        [&state](CommandCall& call, const IndexedFrontmatterArgs& args)
            -> Result<std::vector<workspace::NoteFrontmatter>> {
            if (!is_uuid_text(args.workspace_id)) {
                return fail(std::string(NOT_A_UUID_TEXT));
            }
            auto database = app_database_path(call.app);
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
            return get_indexed_content_stats(
                *database, args.workspace_id, args.root_dir, args.paths);
        },
        {.blocking = true});
}

}  // namespace vellaris::sqlite::search
