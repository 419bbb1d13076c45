#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::sqlite::search {

/// One note that a walk found: its path (the folder as given, then the rest)
/// and that rest alone, the path relative to the folder.
struct WalkedNote {
    std::string path;
    std::string relative;
};

enum class WalkErrors {
    Stop,  ///< the first error ends the walk and is its answer
    Skip,  ///< errors are passed over without a word
};

/// Walks `folder` depth first in the order the system lists each folder
/// (no sorting, a folder before its contents), following symbolic links with
/// loop detection and skipping nothing by name, and calls `visit` for every
/// regular file (after links) whose name ends in ".md" exactly.
Result<void> walk_notes(std::string_view folder,
                        WalkErrors errors,
                        const std::function<void(WalkedNote&&)>& visit);

/// Every note below `folder` in walk order; the first walk error fails it.
Result<std::vector<WalkedNote>> list_markdown_files(std::string_view folder);

/// Whether a file name counts as a note's: valid UTF-8 ending in ".md".
bool is_note_name(std::string_view name);

}  // namespace vellaris::sqlite::search
