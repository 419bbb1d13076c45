#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "markdown/search/records.hpp"

namespace vellaris::markdown::search {

inline constexpr std::size_t MAX_RECORDS = 10;
/// How many characters after a hit a snippet shows when no sentence mark ends it sooner.
inline constexpr std::size_t SNIPPET_TAIL = 302;

/// What one note yields: its hit records, the title test and the hit count.
/// The caller adds the note's id and category.
struct DocumentHits {
    std::vector<SearchMatch> results;
    bool in_title = false;
    std::uint64_t total = 0;
};

/// Matches one note (its file name and full text) against a prepared job
/// whose `query_text` is already lowercased when the search ignores case.
/// No value when the note is no result. The error ("Invalid regex pattern:
/// ...") is a pattern that ran into the engine's limits, which ends the search.
Result<std::optional<DocumentHits>>
match_document(const TextSearchJob& job, std::string_view title, std::string_view text);

}  // namespace vellaris::markdown::search
