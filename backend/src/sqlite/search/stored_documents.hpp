#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "markdown/notes/content_stats.hpp"
#include "sqlite/search/workers.hpp"
#include "workspace/file_records.hpp"

namespace vellaris::sqlite::search {

inline constexpr std::string_view NOT_A_UUID_TEXT = "workspaceId must be a UUID";
inline constexpr std::string_view NOT_RELATIVE_TEXT = "path must be workspace-relative";
inline constexpr std::string_view RESOLVES_OUTSIDE_TEXT = "path resolves outside the workspace";

/// The stored frontmatter and statistics of one requested note.
struct IndexedContentStats {
    std::string id;  ///< the path exactly as requested
    std::string frontmatter;
    markdown::ContentStats stats;
};

ordered_json to_json(const IndexedContentStats& stats);

/// Every note's stored frontmatter after a full synchronisation of `root_dir`,
/// in byte order of the paths.
Result<std::vector<workspace::NoteFrontmatter>>
get_indexed_frontmatter(const std::filesystem::path& database_path,
                        SearchWorkers& workers,
                        const std::string& workspace_id,
                        const std::string& root_dir);

/// The stored statistics of the named notes, each refreshed first, in one
/// immediate transaction: all of them or, on the first failure, none.
Result<std::vector<IndexedContentStats>>
get_indexed_content_stats(const std::filesystem::path& database_path,
                          const std::string& workspace_id,
                          const std::string& root_dir,
                          const std::vector<std::string>& paths);

}  // namespace vellaris::sqlite::search
