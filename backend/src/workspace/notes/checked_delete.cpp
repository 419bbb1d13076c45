/*
 * Moves a note or a folder to the trash, after a check the caller can ask for. Both entry points
 * first resolve the id against the base folder, then compare the note's text with the caller's
 * copy or look whether the folder is empty. Both end in one shared helper, which trashes the item
 * and only then passes its id to the refresh. The first error ends the call, so the refresh sees
 * no id whose item was not moved.
 */
#include "workspace/notes/checked_delete.hpp"

#include <cerrno>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "lib/os_error.hpp"
#include "platform/recycle_bin.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/path_guard.hpp"
#include "workspace/workspace_folders.hpp"

namespace vellaris::workspace {
namespace {

// Whether the folder has any entry at all, hidden ones included; only the
// first entry is read.
Result<bool> has_any_entry(const std::filesystem::path& folder) {
    if (auto text = unusable_path_text(folder); !text.empty()) {
        return fail(std::move(text));
    }
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return fail(os_error_text(errno));
    }
    bool found = false;
    // `readdir` returns null both at the end of the listing and on a failure, and only `errno`
    // tells the two apart. It must be zero before the loop, or an old value would pass for a read
    // error.
    errno = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): each listing is read by one thread only
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // These two stand for the folder itself and its parent, so a folder that lists nothing
        // else counts as empty.
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    // Saved before `closedir`, which may set `errno` itself.
    const int error = errno;
    ::closedir(listing);
    if (!found && error != 0) {
        return fail(os_error_text(error));
    }
    return found;
}

Result<void> trash_and_refresh(AppContext& app,
                               const HeadingIndexRefresh& refresh,
                               const std::filesystem::path& path,
                               const std::string& id,
                               const std::string& base_dir) {
    // The trash only: when it refuses, its text is the answer and nothing is
    // deleted any other way.
    if (auto trashed = platform::move_to_recycle_bin(path); !trashed) {
        return trashed;
    }
    if (refresh) {
        refresh(app, base_dir, std::vector<std::string>{id});
    }
    return {};
}

}  // namespace

Result<void> delete_file_checked(AppContext& app,
                                 const HeadingIndexRefresh& refresh,
                                 const std::string& id,
                                 const std::string& base_dir,
                                 const std::optional<std::string>& expected_content) {
    auto path = resolve_workspace_path(base_dir, id);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    // An empty string is still an expectation and matches only an empty note; without a value the
    // note is not read at all.
    if (expected_content) {
        auto text = read_text_file(*path);
        if (!text) {
            return tl::make_unexpected(text.error());
        }
        if (*text != *expected_content) {
            return fail(std::string(NOTE_CHANGED_TEXT));
        }
    }
    return trash_and_refresh(app, refresh, *path, id, base_dir);
}

Result<void> trash_workspace_folder(AppContext& app,
                                    const HeadingIndexRefresh& refresh,
                                    const std::string& id,
                                    const std::string& base_dir,
                                    bool require_empty) {
    auto path = resolve_workspace_path(base_dir, id);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    if (require_empty) {
        auto occupied = has_any_entry(*path);
        // A folder that cannot be listed is refused, not taken for empty.
        if (!occupied) {
            return tl::make_unexpected(occupied.error());
        }
        if (*occupied) {
            return fail(std::string(FOLDER_NOT_EMPTY_TEXT));
        }
    }
    return trash_and_refresh(app, refresh, *path, id, base_dir);
}

}  // namespace vellaris::workspace
