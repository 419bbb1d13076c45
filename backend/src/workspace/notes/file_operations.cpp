/*
 * Moves, renames, duplicates and copies in files and folders, each public function handing its
 * disk work to the blocking pool as one lambda. Ids are resolved against the workspace folder
 * first; then a name is taken from the caller or picked as the first free one, the item is written
 * or renamed there, and its entry is read back from disk. Probing for a free name is only a first
 * guess: the rename or creation that follows decides, so a name taken in between is not replaced.
 * Nothing is rolled back when a later step fails. Bringing items in from outside differs: it takes
 * plain paths and answers only the new path.
 */
#include "workspace/notes/file_operations.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "markdown/notes/share_frontmatter.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/file_ops.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";
constexpr std::string_view NO_FILE_NAME_TEXT = "Source path has no file name";

// Turns a missing last name into an error, so callers can wrap this in TRY like their other steps.
Result<std::string> item_name(const fs::path& path) {
    auto name = last_path_name(path.native());
    if (!name) {
        return fail(std::string(NO_FILE_NAME_TEXT));
    }
    return std::move(*name);
}

// Reads a whole file and refuses it when the bytes are not UTF-8. Both duplicating paths need the
// check because strip_share_frontmatter works on text, and both read before they create, so a
// refused note leaves no target file behind.
Result<std::string> read_text(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return bytes;
    }
    if (!is_valid_utf8(*bytes)) {
        return fail(std::string(INVALID_UTF8_TEXT));
    }
    return bytes;
}

// Handed down unchanged through the recursion of copy_folder_tree, so one choice holds for the
// whole tree.
enum class CopyMode {
    Duplicate,  ///< ".md" notes lose their sharing keys
    // Notes go through copy_file_new like other files, so they are not tested for UTF-8.
    Bytes,
};

// The size test comes first so that both letters can be indexed. "Plan.md" and "Plan.MD" pass;
// "Plan.mdx" and a name without an extension do not.
bool is_note_name(const std::string& name) {
    const FileNameParts parts = split_file_name(name);
    if (!parts.extension || parts.extension->size() != 2) {
        return false;
    }
    const std::string& extension = *parts.extension;
    return (extension[0] == 'm' || extension[0] == 'M') &&
           (extension[1] == 'd' || extension[1] == 'D');
}

// Copies the tree below `source` into the new folder `destination`, in
// listing order; the first failure ends the whole copy and what was copied
// stays. Every folder is created new, so a copy never merges into a folder
// that appeared meanwhile.
Result<void> copy_folder_tree(const fs::path& source, const fs::path& destination, CopyMode mode) {
    auto created = create_new_folder(destination);
    if (!created) {
        return created;
    }
    std::error_code error;
    fs::directory_iterator it(source, error);
    if (error) {
        return fail(os_error_text(error));
    }
    // A failing increment sets `it` to the end iterator, so the loop just stops; the test of
    // `error` behind it is what tells a broken listing from a complete one.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& from = it->path();
        const fs::path to = destination / from.filename();
        // lstat looks at the link itself, so a link to a folder is not descended into, and a link
        // back to a parent cannot make the recursion endless.
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) {
            return fail(os_error_text(errno));
        }
        Result<void> copied;
        if (S_ISDIR(info.st_mode)) {
            copied = copy_folder_tree(from, to, mode);
        } else if (mode == CopyMode::Duplicate && is_note_name(from.filename().native())) {
            // A note that cannot be read as UTF-8 yields an error here, which ends the copy of the
            // whole tree.
            auto text = read_text(from);
            copied = text ? create_new_file(to, markdown::strip_share_frontmatter(*text))
                          : Result<void>(tl::make_unexpected(text.error()));
        } else {
            // A link is copied as the content it points to.
            copied = copy_file_new(from, to);
        }
        if (!copied) {
            return copied;
        }
    }
    if (error) {
        return fail(os_error_text(error));
    }
    return {};
}

// Whether `path` is `ancestor` or lies below it, whole components compared.
bool is_within(const fs::path& path, const fs::path& ancestor) {
    // Walks both paths side by side. With the ancestor /data/Notes, /data/Notes/Sub matches
    // component for component, while /data/Notes2 fails at the last one although its text begins
    // the same. Equal paths count as within. Links and ".." are not resolved here, so callers pass
    // canonical paths.
    auto inner = path.begin();
    for (const auto& component : ancestor) {
        if (inner == path.end() || *inner != component) {
            return false;
        }
        ++inner;
    }
    return true;
}

// Resolves links and dot components for is_within. The path has to exist; otherwise the system's
// text is answered.
Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::canonical(path, error);
    if (error) {
        return fail(os_error_text(error));
    }
    return out;
}

// A failed probe is treated as absence: the caller answers its own "does not exist" text and the
// system's reason is dropped.
bool item_exists(const fs::path& path) {
    auto found = path_exists(path);
    return found && *found;
}

Result<EntryAndTimestamps> move_now(MoveKind kind,
                                    const std::string& source,
                                    const std::string& target,
                                    const std::string& base_dir) {
    const fs::path root(base_dir);
    auto from = TRY(resolve_workspace_path(root, source));
    // An empty target skips resolve_workspace_path, and the folder stays the workspace root.
    fs::path folder = root;
    if (!target.empty()) {
        folder = TRY(resolve_workspace_path(root, target));
    }
    const std::string name = TRY(item_name(from));
    const FileNameParts parts = split_file_name(name);
    // Candidate 0 is the unchanged name. For a file "Plan.md", 1 gives "Plan 1.md"; for a folder
    // "v1.2" it gives "v1.2 1", since a dot in a folder name starts no extension.
    const auto numbered = [&](std::uint64_t n) -> std::string {
        if (n == 0) {
            return std::string(name);
        }
        if (kind == MoveKind::File && parts.extension) {
            return fmt::format("{} {}.{}", parts.stem, n, *parts.extension);
        }
        return fmt::format("{} {}", kind == MoveKind::File ? parts.stem : name, n);
    };
    // A name whose probe fails counts as free, which leaves it to the rename to report the real
    // trouble.
    const fs::path to = TRY(first_free_path(folder, numbered, ProbeFailure::CountsAsFree));
    auto renamed = rename_without_replacing(from, to);
    if (!renamed) {
        return tl::make_unexpected(renamed.error());
    }
    return read_file_entry(to, root);
}

}  // namespace

Result<EntryAndTimestamps> move_item(Runtime& runtime,
                                     MoveKind kind,
                                     const std::string& source,
                                     const std::string& target,
                                     const std::string& base_dir) {
    // Capturing the arguments by reference relies on this call returning only after the lambda has
    // run, as it must to hand back the lambda's Result.
    return run_on_blocking_pool<EntryAndTimestamps>(
        runtime, [&] { return move_now(kind, source, target, base_dir); });
}

Result<EntryAndTimestamps> rename_item(Runtime& runtime,
                                       const std::string& id,
                                       const std::string& new_id,
                                       const std::string& base_dir,
                                       const std::function<void()>& renamed) {
    return run_on_blocking_pool<EntryAndTimestamps>(runtime, [&]() -> Result<EntryAndTimestamps> {
        const fs::path root(base_dir);
        auto from = TRY(resolve_workspace_path(root, id));
        auto to = TRY(resolve_workspace_path(root, new_id));
        TRY_VOID(rename_without_replacing(from, to));
        // Called inside the pool job. It does not run when the rename fails, but it has already
        // run when reading the entry fails afterwards, so an error from rename_item does not prove
        // that the old id is still in place.
        renamed();
        return read_file_entry(to, root);
    });
}

Result<EntryAndTimestamps>
duplicate_file(Runtime& runtime, const std::string& id, const std::string& base_dir) {
    return run_on_blocking_pool<EntryAndTimestamps>(runtime, [&]() -> Result<EntryAndTimestamps> {
        const fs::path root(base_dir);
        const fs::path source = TRY(resolve_workspace_path(root, id));
        const std::string name = TRY(item_name(source));
        const FileNameParts parts = split_file_name(name);
        // "Plan.md" becomes "Plan_copy.md", then "Plan_copy_1.md". A file without an extension
        // gains one: "Plan" becomes "Plan_copy.md".
        const std::string extension = parts.extension.value_or("md");
        const fs::path copy = TRY(first_free_path(
            source.parent_path(),
            [&](std::uint64_t n) {
                return n == 0 ? fmt::format("{}_copy.{}", parts.stem, extension)
                              : fmt::format("{}_copy_{}.{}", parts.stem, n, extension);
            },
            ProbeFailure::CountsAsFree));
        const std::string text = TRY(read_text(source));
        auto written = create_new_file(copy, markdown::strip_share_frontmatter(text));
        if (!written) {
            return tl::make_unexpected(written.error());
        }
        return read_file_entry(copy, root);
    });
}

Result<std::pair<std::vector<FileEntry>, std::vector<FileTimestamps>>>
duplicate_folder(Runtime& runtime, const std::string& id, const std::string& base_dir) {
    using Answer = std::pair<std::vector<FileEntry>, std::vector<FileTimestamps>>;
    return run_on_blocking_pool<Answer>(runtime, [&]() -> Result<Answer> {
        const fs::path root(base_dir);
        const fs::path source = TRY(resolve_workspace_path(root, id));
        // A file, a missing item and unreadable metadata all get the same answer, so the copy
        // below starts only from a folder.
        auto metadata = read_file_metadata(source);
        if (!metadata || !metadata->is_directory) {
            return fail(fmt::format("Folder does not exist: {}", id));
        }
        const std::string name = TRY(item_name(source));
        const fs::path copy = TRY(first_free_path(
            source.parent_path(),
            [&](std::uint64_t n) {
                return n == 0 ? fmt::format("{}_copy", name) : fmt::format("{}_copy_{}", name, n);
            },
            ProbeFailure::CountsAsFree));
        auto copied = copy_folder_tree(source, copy, CopyMode::Duplicate);
        if (!copied) {
            return tl::make_unexpected(copied.error());
        }
        Answer answer;
        // Depth-first walk over the finished copy with an explicit stack. Children are pushed in
        // listing order and popped from the back: with a and b below the new folder, b and its
        // subtree come out before a. Both vectors of the answer grow together, so one index names
        // the same item in each.
        std::vector<fs::path> stack{copy};
        while (!stack.empty()) {
            // Moved out because pop_back destroys the slot, and the pushes below reuse the stack's
            // storage.
            const fs::path path = std::move(stack.back());
            stack.pop_back();
            auto [entry, timestamps] = TRY(read_file_entry(path, root));
            // Must be read before the entry is moved into the answer.
            const bool is_folder = entry.file_type == "directory";
            answer.first.push_back(std::move(entry));
            answer.second.push_back(std::move(timestamps));
            if (!is_folder) {
                continue;
            }
            std::error_code error;
            for (fs::directory_iterator it(path, error); !error && it != fs::directory_iterator();
                 it.increment(error)) {
                stack.push_back(it->path());
            }
            // A folder that cannot be listed fails the whole answer, although the copy already
            // stands on disk.
            if (error) {
                return fail(os_error_text(error));
            }
        }
        return answer;
    });
}

Result<std::string> copy_entity_to_workspace(Runtime& runtime,
                                             const std::string& source_path,
                                             const std::string& target_path) {
    return run_on_blocking_pool<std::string>(runtime, [&]() -> Result<std::string> {
        const fs::path source(source_path);
        const fs::path target(target_path);
        if (!item_exists(source)) {
            return fail(fmt::format("Source path does not exist: {}", source_path));
        }
        if (!item_exists(target)) {
            return fail(fmt::format("Target workspace path does not exist: {}", target_path));
        }
        auto name = last_path_name(source_path);
        // A name that is not valid UTF-8 gets the same text as a missing one.
        if (!name || !is_valid_utf8(*name)) {
            return fail(std::string(NO_FILE_NAME_TEXT));
        }
        // An item whose metadata cannot be read is treated as a file and left to copy_file_new.
        auto metadata = read_file_metadata(source);
        const bool is_folder = metadata && metadata->is_directory;
        const FileNameParts parts = split_file_name(*name);
        if (!is_folder) {
            const fs::path copy = TRY(first_free_path(
                target,
                [&](std::uint64_t n) {
                    if (n == 0) {
                        return *name;
                    }
                    // "photo.png" becomes "photo 1.png"; without an extension the number just
                    // follows the stem.
                    return parts.extension
                               ? fmt::format("{} {}.{}", parts.stem, n, *parts.extension)
                               : fmt::format("{} {}", parts.stem, n);
                },
                ProbeFailure::CountsAsFree));
            auto copied = copy_file_new(source, copy);
            if (!copied) {
                return tl::make_unexpected(copied.error());
            }
            return copy.native();
        }
        const fs::path canonical_source = TRY(canonical_path(source));
        const fs::path canonical_target = TRY(canonical_path(target));
        // A copy placed inside its own source would turn up in the listing it is made from. Both
        // sides are canonical, so a target reached through a link is caught too: source
        // /data/Notes is refused for the target /data/Notes/Sub and for /data/Notes itself.
        if (is_within(canonical_target, canonical_source)) {
            return fail(fmt::format(
                "Cannot copy directory '{}' into nested workspace '{}'", source_path, target_path));
        }
        const fs::path copy = TRY(first_free_path(
            target,
            [&](std::uint64_t n) { return n == 0 ? *name : fmt::format("{} {}", *name, n); },
            ProbeFailure::CountsAsFree));
        // Starts from `source` as given; the canonical paths serve only the test above. Bytes mode
        // keeps the sharing keys that a duplicate loses.
        auto copied = copy_folder_tree(source, copy, CopyMode::Bytes);
        if (!copied) {
            return tl::make_unexpected(copied.error());
        }
        return copy.native();
    });
}

}  // namespace vellaris::workspace
