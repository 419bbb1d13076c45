#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "markdown/search/records.hpp"
#include "markdown/search/user_pattern.hpp"

namespace vellaris::markdown::search {

inline constexpr std::uint64_t MAX_CONTEXT_LINES = 10;

/// What a search command hands to the preparation, in argument order.
struct TextSearchRequest {
    std::string root_dir;
    std::string query;
    bool case_sensitive = false;
    bool match_whole = false;
    bool use_regex = false;
    std::optional<std::uint64_t> context_lines;
    std::optional<std::string> search_scope;
    std::optional<std::string> search_folder;
    std::optional<bool> exclude_search_scope;
    std::optional<SearchIndexContext> index_context;
};

/// The query's words: white space separates them, a double-quoted phrase
/// stays one term and the quote characters belong to none.
std::vector<std::string> split_query_terms(std::string_view query);

/// One term of a multi-term query as a pattern: literal, in word boundaries
/// when `match_whole` asks or the term is one or two word characters.
Result<UserPattern>
build_search_regex(std::string_view term, bool case_sensitive, bool match_whole);

/// Reads the query's form and compiles every pattern once. No job (nullopt)
/// for an empty query, whose answer is the empty list.
Result<std::optional<TextSearchJob>> prepare_text_search(TextSearchRequest request);

}  // namespace vellaris::markdown::search
