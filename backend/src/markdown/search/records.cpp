/*
 * Writes search results as JSON through three nested overloads: the list converts each note, and
 * each note converts its hits, both in their given order.
 */
#include "markdown/search/records.hpp"

namespace vellaris::markdown::search {

ordered_json to_json(const SearchMatch& match) {
    return {{"line", match.line},
            {"text", match.text},
            {"position", match.position},
            {"contextBefore", match.context_before},
            {"contextAfter", match.context_after}};
}

ordered_json to_json(const SearchFileResult& result) {
    // Starting from array() makes a note without records yield [] instead of null.
    ordered_json records = ordered_json::array();
    for (const SearchMatch& match : result.results) {
        records.push_back(to_json(match));
    }
    return {{"id", result.id},
            {"results", std::move(records)},
            {"in_title", result.in_title},
            {"category", result.category},
            {"total", result.total}};
}

ordered_json to_json(const std::vector<SearchFileResult>& results) {
    // An empty result list likewise becomes [].
    ordered_json out = ordered_json::array();
    for (const SearchFileResult& result : results) {
        out.push_back(to_json(result));
    }
    return out;
}

}  // namespace vellaris::markdown::search
