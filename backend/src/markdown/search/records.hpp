#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "markdown/search/user_pattern.hpp"

namespace vellaris::markdown::search {

/// One hit of a note: a body hit with its line, or a property or tag hit (line 0).
struct SearchMatch {
    std::uint64_t line = 0;
    std::string text;  ///< HTML fragment with the hit marked
    std::uint64_t position = 0;
    std::vector<std::string> context_before;
    std::vector<std::string> context_after;

    bool operator==(const SearchMatch&) const = default;
};

/// One note that a search reports.
struct SearchFileResult {
    std::string id;
    std::vector<SearchMatch> results;  ///< at most MAX_RECORDS
    bool in_title = false;
    std::string category;
    std::uint64_t total = 0;  ///< every hit, also those without a record

    bool operator==(const SearchFileResult&) const = default;
};

ordered_json to_json(const SearchMatch& match);
ordered_json to_json(const SearchFileResult& result);
ordered_json to_json(const std::vector<SearchFileResult>& results);

/// Where an indexed search may take its stored documents from.
struct SearchIndexContext {
    std::filesystem::path database_path;
    std::string workspace_id;  ///< never empty
};

/// Everything one search needs, prepared once before it runs and then owned
/// by it. Exactly one shape: a property query (no pattern at all), a
/// multi-term query (`term_regexes` and `combined_regex`) or a single-pattern
/// query (`line_matcher`, which both tests lines and finds their hits).
struct TextSearchJob {
    std::optional<std::uint64_t> context_lines;  ///< at most 10
    std::string root_dir;
    std::string query_text;
    std::string search_scope = "all";
    std::optional<std::string> search_folder;
    std::optional<SearchIndexContext> index_context;
    std::optional<std::string> property_key;
    std::optional<std::string> property_value;
    std::optional<std::string> tag;
    std::vector<UserPattern> term_regexes;
    std::optional<UserPattern> line_matcher;
    std::optional<UserPattern> combined_regex;
    bool case_sensitive = false;
    bool match_whole = false;
    bool exclude_search_scope = false;
    bool is_multi_term = false;
    bool is_property_query = false;
    bool is_tag_query = false;
};

}  // namespace vellaris::markdown::search
