#include "workspace/remove_tree.hpp"

#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empties the folder open at `folder` (which this takes over) and everything
// below it. Each level holds one descriptor, and every name is taken relative
// to its parent's descriptor, so a rename or a link swapped in above cannot
// redirect the walk.
Result<void> empty_folder(int folder) {
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        const int error = errno;
        ::close(folder);
        return fail(os_error_text(error));
    }
    for (;;) {
        errno = 0;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): each listing is read by one thread only
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                ::closedir(listing);
                return fail(os_error_text(error));
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Try it as a folder first; O_NOFOLLOW|O_DIRECTORY refuses a link or
        // a file (ELOOP, ENOTDIR), which are then unlinked as entries.
        const int child = ::openat(::dirfd(listing), entry->d_name, FOLDER_FLAGS);
        if (child >= 0) {
            if (auto emptied = empty_folder(child); !emptied) {
                ::closedir(listing);
                return emptied;
            }
            if (::unlinkat(::dirfd(listing), entry->d_name, AT_REMOVEDIR) != 0) {
                const int error = errno;
                ::closedir(listing);
                return fail(os_error_text(error));
            }
            continue;
        }
        if (errno != ENOTDIR && errno != ELOOP) {
            const int error = errno;
            ::closedir(listing);
            return fail(os_error_text(error));
        }
        if (::unlinkat(::dirfd(listing), entry->d_name, 0) != 0) {
            const int error = errno;
            ::closedir(listing);
            return fail(os_error_text(error));
        }
    }
    ::closedir(listing);
    return {};
}

/// The folder holding `path` and the entry's own name, trailing separators
/// dropped ("/a/b/" names b in /a).
struct ParentAndName {
    std::string parent;
    std::string name;
};

Result<ParentAndName> split_parent(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) {
        text.pop_back();
    }
    const auto slash = text.rfind('/');
    ParentAndName out;
    if (slash == std::string::npos) {
        out = {".", text};
    } else {
        out = {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
    }
    if (out.name.empty() || out.name == "." || out.name == "..") {
        return fail(os_error_text(EINVAL));
    }
    return out;
}

enum class Kind { FolderOnly, AnyEntry };

Result<void> remove_at(const std::filesystem::path& path, Kind kind) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    auto split = split_parent(path);
    if (!split) {
        return tl::make_unexpected(split.error());
    }
    const int parent = ::open(split->parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return fail(os_error_text(errno));
    }
    const char* name = split->name.c_str();
    Result<void> outcome;
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome = fail(os_error_text(errno));
    } else if (S_ISLNK(info.st_mode)) {
        // The link goes, never what it points to.
        if (::unlinkat(parent, name, 0) != 0) {
            outcome = fail(os_error_text(errno));
        }
    } else if (!S_ISDIR(info.st_mode)) {
        if (kind == Kind::FolderOnly) {
            outcome = fail(os_error_text(ENOTDIR));
        } else if (::unlinkat(parent, name, 0) != 0) {
            outcome = fail(os_error_text(errno));
        }
    } else {
        const int folder = ::openat(parent, name, FOLDER_FLAGS);
        if (folder < 0) {
            outcome = fail(os_error_text(errno));
        } else {
            outcome = empty_folder(folder);
            if (outcome && ::unlinkat(parent, name, AT_REMOVEDIR) != 0) {
                outcome = fail(os_error_text(errno));
            }
        }
    }
    ::close(parent);
    return outcome;
}

}  // namespace

Result<void> remove_folder_tree(const std::filesystem::path& path) {
    return remove_at(path, Kind::FolderOnly);
}

Result<void> remove_entry(const std::filesystem::path& path) {
    return remove_at(path, Kind::AnyEntry);
}

}  // namespace vellaris::workspace
