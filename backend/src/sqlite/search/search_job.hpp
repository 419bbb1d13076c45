#pragma once

#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "markdown/search/records.hpp"
#include "sqlite/search/workers.hpp"

namespace vellaris::sqlite::search {

inline constexpr std::string_view INDEX_UNAVAILABLE_LINE =
    "Search index unavailable; searching workspace files instead\n";

/// Whether a note (by its path relative to the searched folder) lies in the
/// job's scope and folder.
bool path_in_search_scope(const markdown::search::TextSearchJob& job, std::string_view relative);

/// The blocking search: with an index context the stored documents of the
/// notes in scope (refreshed first), else, or when anything on that road
/// fails (one line on standard error), the note files themselves. Both roads
/// give the notes in walk order, so they answer alike.
Result<std::vector<markdown::search::SearchFileResult>>
run_search_job(markdown::search::TextSearchJob job, SearchWorkers& workers);

}  // namespace vellaris::sqlite::search
