#pragma once

// Bringing the heading index in line with the note files. The file work
// (stamps, reads, extraction) of a walk runs on a few threads of the sync's
// own, many notes per task, while the caller's connection commits the notes
// one transaction each, in walk order; the first failure in walk order ends
// the sync with everything before it committed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// What a sync did, for benchmarks and tests.
struct SyncCounts {
    std::size_t notes_read = 0;     ///< note files read and parsed
    std::size_t notes_written = 0;  ///< notes whose rows were replaced
    std::size_t rows_written = 0;   ///< note and heading rows inserted
    std::size_t notes_removed = 0;  ///< delete statements for gone notes
};

/// The folder's absolute path with every link resolved, or the platform's text.
Result<std::filesystem::path> canonical_folder_path(const std::filesystem::path& path);

/// Brings one note's rows in line with its file. `note_path` is the key as
/// the caller gave it; `root` is the canonical workspace folder.
Result<void> update_note_headings(Connection& connection,
                                  const std::string& workspace_id,
                                  const std::filesystem::path& root,
                                  const std::string& note_path,
                                  SyncCounts* counts = nullptr);

/// Brings the workspace's rows in line with its files: the whole workspace
/// (no list; stored notes the walk did not meet are dropped), or each listed
/// note, folder or vanished folder in turn. Stops at the first failure.
Result<void> sync_workspace_heading_index(Connection& connection,
                                          const std::string& workspace_id,
                                          const std::filesystem::path& root,
                                          const std::optional<std::vector<std::string>>& note_paths,
                                          SyncCounts* counts = nullptr);

}  // namespace vellaris::sqlite
