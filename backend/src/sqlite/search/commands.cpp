#include "sqlite/search/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/args.hpp"
#include "lib/uuid_text.hpp"
#include "markdown/search/query.hpp"
#include "sqlite/database.hpp"
#include "sqlite/search/search_job.hpp"
#include "sqlite/search/stored_documents.hpp"

namespace vellaris {
namespace sqlite::search {
namespace {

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
};

struct IndexedTextSearchArgs {
    std::string workspace_id;
    TextSearchArgs search;
};

struct IndexedFrontmatterArgs {
    std::string workspace_id;
    std::string root_dir;
};

struct IndexedContentStatsArgs {
    std::string workspace_id;
    std::string root_dir;
    std::vector<std::string> paths;
};

}  // namespace
}  // namespace sqlite::search

template <>
struct Record<sqlite::search::TextSearchArgs> {
    using T = sqlite::search::TextSearchArgs;
    static constexpr std::string_view NAME = "TextSearchArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS =
        std::make_tuple(field("rootDir", &T::root_dir),
                        field("query", &T::query),
                        field("caseSensitive", &T::case_sensitive),
                        field("matchWhole", &T::match_whole),
                        field("useRegex", &T::use_regex),
                        field("contextLines", &T::context_lines),
                        field("searchScope", &T::search_scope),
                        field("searchFolder", &T::search_folder),
                        field("excludeSearchScope", &T::exclude_search_scope));
};

template <>
struct Record<sqlite::search::IndexedFrontmatterArgs> {
    using T = sqlite::search::IndexedFrontmatterArgs;
    static constexpr std::string_view NAME = "IndexedFrontmatterArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &T::workspace_id), field("rootDir", &T::root_dir));
};

template <>
struct Record<sqlite::search::IndexedContentStatsArgs> {
    using T = sqlite::search::IndexedContentStatsArgs;
    static constexpr std::string_view NAME = "IndexedContentStatsArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS = std::make_tuple(field("workspaceId", &T::workspace_id),
                                                   field("rootDir", &T::root_dir),
                                                   field("paths", &T::paths));
};

namespace sqlite::search {
namespace {

using markdown::search::SearchIndexContext;
using markdown::search::TextSearchRequest;

// The workers every search and index refresh of the process shares.
SearchWorkers& shared_workers() {
    static SearchWorkers workers;
    return workers;
}

TextSearchRequest to_request(TextSearchArgs args) {
    TextSearchRequest request;
    request.root_dir = std::move(args.root_dir);
    request.query = std::move(args.query);
    request.case_sensitive = args.case_sensitive;
    request.match_whole = args.match_whole;
    request.use_regex = args.use_regex;
    request.context_lines = args.context_lines;
    request.search_scope = std::move(args.search_scope);
    request.search_folder = std::move(args.search_folder);
    request.exclude_search_scope = args.exclude_search_scope;
    return request;
}

/// Prepares the search on the calling task, runs its one job on the blocking pool.
Result<ordered_json> run_text_search(CommandCall& call, TextSearchRequest request) {
    auto prepared = markdown::search::prepare_text_search(std::move(request));
    if (!prepared) {
        return tl::make_unexpected(prepared.error());
    }
    if (!*prepared) {
        return ordered_json::array();
    }
    SearchWorkers& workers = shared_workers();
    auto outcome = call.app.runtime.run_blocking(
        [job = std::move(**prepared),
         &workers]() mutable -> Result<Result<std::vector<markdown::search::SearchFileResult>>> {
            return run_search_job(std::move(job), workers);
        });
    if (!outcome) {
        return fail(fmt::format("Search panicked: {}", outcome.error().message));
    }
    if (!*outcome) {
        return tl::make_unexpected(outcome->error());
    }
    return markdown::search::to_json(**outcome);
}

Result<ordered_json> text_search_command(CommandCall& call) {
    auto args = read_args<TextSearchArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return run_text_search(call, to_request(std::move(*args)));
}

Result<ordered_json> indexed_text_search_command(CommandCall& call) {
    auto workspace_id = call.args.get<std::string>("workspaceId");
    if (!workspace_id) {
        return tl::make_unexpected(workspace_id.error());
    }
    auto args = read_args<TextSearchArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    TextSearchRequest request = to_request(std::move(*args));
    if (auto database = app_database_path(call.app); database && !workspace_id->empty()) {
        request.index_context = SearchIndexContext{std::move(*database), std::move(*workspace_id)};
    }
    return run_text_search(call, std::move(request));
}

Result<ordered_json> get_indexed_frontmatter_command(CommandCall& call) {
    auto args = read_args<IndexedFrontmatterArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    if (!is_uuid_text(args->workspace_id)) {
        return fail(std::string(NOT_A_UUID_TEXT));
    }
    SearchWorkers& workers = shared_workers();
    AppContext& app = call.app;
    return app.runtime.run_blocking(
        [args = std::move(*args), &workers, &app]() -> Result<ordered_json> {
            auto database = app_database_path(app);
            if (!database) {
                return tl::make_unexpected(database.error());
            }
            auto rows =
                get_indexed_frontmatter(*database, workers, args.workspace_id, args.root_dir);
            if (!rows) {
                return tl::make_unexpected(rows.error());
            }
            ordered_json out = ordered_json::array();
            for (const auto& row : *rows) {
                out.push_back(workspace::to_json(row));
            }
            return out;
        });
}

Result<ordered_json> get_indexed_content_stats_command(CommandCall& call) {
    auto args = read_args<IndexedContentStatsArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    if (!is_uuid_text(args->workspace_id)) {
        return fail(std::string(NOT_A_UUID_TEXT));
    }
    AppContext& app = call.app;
    return app.runtime.run_blocking([args = std::move(*args), &app]() -> Result<ordered_json> {
        auto database = app_database_path(app);
        if (!database) {
            return tl::make_unexpected(database.error());
        }
        auto rows =
            get_indexed_content_stats(*database, args.workspace_id, args.root_dir, args.paths);
        if (!rows) {
            return tl::make_unexpected(rows.error());
        }
        ordered_json out = ordered_json::array();
        for (const auto& row : *rows) {
            out.push_back(to_json(row));
        }
        return out;
    });
}

}  // namespace

void register_search_commands(CommandTable& table) {
    table.add_async("text_search", text_search_command);
    table.add_async("indexed_text_search", indexed_text_search_command);
    table.add_async("get_indexed_frontmatter", get_indexed_frontmatter_command);
    table.add_async("get_indexed_content_stats", get_indexed_content_stats_command);
}

}  // namespace sqlite::search
}  // namespace vellaris
