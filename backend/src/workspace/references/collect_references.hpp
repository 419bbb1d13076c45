#pragma once

#include <cstddef>
#include <filesystem>

#include "markdown/references/references.hpp"

namespace vellaris::workspace {

/// Walks every note below `root` (links followed, loops skipped), reads each
/// afresh and gathers the hits in walk order. A missing root gives empty
/// lists. `threads` bounds the workers that read and scan the files (0: one
/// per core).
markdown::ReferencesResult collect_references(const std::filesystem::path& root,
                                              const markdown::ReferenceQuery& query,
                                              std::size_t threads = 0);

}  // namespace vellaris::workspace
