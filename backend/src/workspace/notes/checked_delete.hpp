#pragma once

#include <optional>
#include <string>

#include "lib/app_context.hpp"
#include "lib/result.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::workspace {

inline constexpr std::string_view NOTE_CHANGED_TEXT =
    "the note changed before the operation could be applied";
inline constexpr std::string_view FOLDER_NOT_EMPTY_TEXT = "the folder is no longer empty";

/// Moves the note at `id` to the trash, only while its text still equals
/// `expected_content` when one is given, then hands the id to `refresh`.
Result<void> delete_file_checked(AppContext& app,
                                 const HeadingIndexRefresh& refresh,
                                 const std::string& id,
                                 const std::string& base_dir,
                                 const std::optional<std::string>& expected_content);

/// Moves the folder at `id` with its content to the trash, only while it is
/// still empty when `require_empty` is set, then hands the id to `refresh`.
Result<void> trash_workspace_folder(AppContext& app,
                                    const HeadingIndexRefresh& refresh,
                                    const std::string& id,
                                    const std::string& base_dir,
                                    bool require_empty);

}  // namespace vellaris::workspace
