#include <gio/gio.h>

#include "platform/recycle_bin.hpp"

namespace vellaris::platform {

Result<void> move_to_recycle_bin(const std::filesystem::path& path) {
    // The freedesktop trash: the item goes to Trash/files with its .trashinfo,
    // in the home trash or the trash of the item's own mount.
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed == FALSE) {
        std::string text = error != nullptr ? error->message : "Failed to move to the trash";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace vellaris::platform
