/*
 * Finds the notes below a folder in two phases: a listing that touches the disk, then a walk over
 * what was listed. NoteTree's constructor checks the root and has Lister fill a tree of Folder
 * nodes, one task per folder when there are workers. NoteTree::walk waits until no task is
 * pending, then Walk descends the tree on the calling thread, so the order of visits does not
 * depend on how the tasks were scheduled. Errors met while listing stay in the nodes until the
 * walk, where WalkErrors decides whether they end it.
 */
#include "sqlite/search/note_walk.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace vellaris::sqlite::search {
namespace {

// Identifies a folder whatever path led to it. Inode numbers are unique only within one device, so
// both fields must be compared.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FolderId&) const = default;
};

/// One entry of a folder, its kind found through links.
struct Entry {
    enum class Kind { File, Folder, Other, Broken };
    std::string name;
    Kind kind = Kind::Other;
    int error = 0;                  // Broken: why the link's target could not be read
    std::unique_ptr<Folder> inner;  // Folder: its own listing
    // Filled only when the entry was looked up with fstatat and proved a regular file; an entry
    // classified from its directory type alone has none.
    std::optional<FileStamp> stamp;
};

}  // namespace

/// One folder of the tree: its entries in the system's order, or why they
/// could not all be read.
struct Folder {
    std::string path;
    int error = 0;      // the listing stopped with this errno (entries read before it stay)
    bool loop = false;  // reached through a link, it contains itself
    std::vector<Entry> entries;
};

namespace {

// Adds a slash only where one is needed: "notes" and "a.md" give "notes/a.md", "/" and "a.md" give
// "/a.md", and an empty base gives "a.md".
std::string join(const std::string& base, std::string_view name) {
    std::string out = base;
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

}  // namespace

/// Lists a whole tree, the folders in parallel on the workers when there are
/// some; the walk then runs over the tree in order without touching the
/// disk again.
class NoteTree::Lister {
public:
    Lister(SearchWorkers* workers, Stamps stamps) : m_workers(workers), m_stamps(stamps) {}

    void start(Folder& root) { spawn(root, {}); }

    void wait() {
        // Without workers the count never leaves zero, so this returns at once.
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_pending == 0; });
    }

private:
    void spawn(Folder& folder, std::vector<FolderId> ancestors) {
        // Without workers the whole subtree is listed by recursion before this returns.
        if (m_workers == nullptr) {
            list_folder(folder, std::move(ancestors));
            return;
        }
        {
            // Counted before posting, and a parent spawns its subfolders while its own task still
            // counts, so zero is reached only when the whole tree is done.
            std::lock_guard lock(m_mutex);
            ++m_pending;
        }
        // The guard counts the task down whether it ran or the workers
        // dropped it unrun (then the folder reads as cancelled).
        auto ran = std::make_shared<bool>(false);
        auto guard = std::shared_ptr<void>(nullptr, [this, ran, &folder](void*) {
            if (!*ran) {
                folder.error = ECANCELED;
            }
            // The notification happens under the lock because the destructor frees this Lister
            // once wait() returns, and wait() cannot return until the lock is released.
            std::lock_guard lock(m_mutex);
            if (--m_pending == 0) {
                m_done.notify_all();
            }
        });
        m_workers->pool().post(
            [this, &folder, ancestors = std::move(ancestors), ran, guard]() mutable {
                list_folder(folder, std::move(ancestors));
                *ran = true;
            });
    }

    void list_folder(Folder& folder, std::vector<FolderId> ancestors) {
        const int descriptor = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            folder.error = errno;
            return;
        }
        // Taken from the open descriptor, not the path, so the identity belongs to the very folder
        // that is listed.
        struct stat info {};
        if (::fstat(descriptor, &info) != 0) {
            folder.error = errno;
            ::close(descriptor);
            return;
        }
        const FolderId id{info.st_dev, info.st_ino};
        // Compares with the chain of folders above, not with all folders seen. For a/b/link
        // pointing to a, the chain holds a and b, and the link matches a; two sibling links to one
        // folder are both listed.
        for (const FolderId& ancestor : ancestors) {
            if (ancestor == id) {
                folder.loop = true;
                ::close(descriptor);
                return;
            }
        }
        // On success the stream owns the descriptor, which closedir then closes; only the failure
        // path closes it directly.
        DIR* listing = ::fdopendir(descriptor);
        if (listing == nullptr) {
            folder.error = errno;
            ::close(descriptor);
            return;
        }
        // readdir returns null both at the end and on failure, and only errno tells them apart.
        errno = 0;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread reads each listing
        while (const dirent* found = ::readdir(listing)) {
            const std::string_view name = found->d_name;
            if (name != "." && name != "..") {
                Entry& entry = folder.entries.emplace_back();
                entry.name = std::string(name);
                // A plain file normally needs no lookup beyond its directory entry, but a note
                // whose stamp is wanted must go through fstatat below.
                const bool wants_stamp = m_stamps == Stamps::Read && is_note_name(entry.name);
                if (found->d_type == DT_DIR) {
                    entry.kind = Entry::Kind::Folder;
                } else if (found->d_type == DT_REG && !wants_stamp) {
                    entry.kind = Entry::Kind::File;
                } else {
                    // Links and unknown kinds: look through to the target.
                    struct stat target {};
                    // Flag 0 follows links, so a link takes its target's kind. Targets that are
                    // neither folder nor regular file remain Other and are ignored by the walk.
                    if (::fstatat(descriptor, entry.name.c_str(), &target, 0) != 0) {
                        entry.kind = Entry::Kind::Broken;
                        entry.error = errno;
                    } else if (S_ISDIR(target.st_mode)) {
                        entry.kind = Entry::Kind::Folder;
                    } else if (S_ISREG(target.st_mode)) {
                        entry.kind = Entry::Kind::File;
                        entry.stamp = stamp_of(target);
                    }
                }
            }
            // A dangling link leaves its error in errno, which would make the normal end of the
            // listing look like a failure.
            errno = 0;
        }
        // Zero after a complete listing. It must be read before closedir, which may change errno.
        folder.error = errno;
        ::closedir(listing);
        // The vector is this call's own copy, and each child receives another, so siblings never
        // appear in each other's chain.
        ancestors.push_back(id);
        for (Entry& entry : folder.entries) {
            if (entry.kind == Entry::Kind::Folder) {
                entry.inner = std::make_unique<Folder>();
                entry.inner->path = join(folder.path, entry.name);
                spawn(*entry.inner, ancestors);
            }
        }
    }

    SearchWorkers* m_workers;
    Stamps m_stamps;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::size_t m_pending = 0;
};

namespace {

class Walk {
public:
    Walk(WalkErrors errors, const std::function<bool(WalkedNote&&)>& visit)
        : m_errors(errors), m_visit(visit) {}

    Result<void> report(const std::string& path, int error) {
        if (m_errors == WalkErrors::Skip) {
            return {};
        }
        return fail(fmt::format("Failed to walk {}: {}", path, os_error_text(error)));
    }

    // Keeps two paths in step: with root "notes", the file b.md in folder a is visited as
    // "notes/a/b.md" with the relative path "a/b.md".
    Result<void> walk(Folder& folder, const std::string& relative) {
        if (folder.loop) {
            if (m_errors == WalkErrors::Skip) {
                return {};
            }
            return fail(
                fmt::format("Failed to walk {}: the link leads back into a folder that contains it",
                            folder.path));
        }
        if (folder.error != 0) {
            // What was read before the error is still walked when errors are skipped.
            if (auto reported = report(folder.path, folder.error); !reported) {
                return reported;
            }
        }
        for (Entry& entry : folder.entries) {
            // The flag belongs to the Walk, so a false answer deep in the tree also ends the loops
            // of all enclosing folders, and each returns success.
            if (m_stopped) {
                break;
            }
            switch (entry.kind) {
            case Entry::Kind::Broken:
                // Any broken entry counts as an error here, whether or not its name is a note's.
                if (auto reported = report(join(folder.path, entry.name), entry.error); !reported) {
                    return reported;
                }
                break;
            case Entry::Kind::Folder:
                if (auto walked = walk(*entry.inner,
                                       relative.empty() ? entry.name : join(relative, entry.name));
                    !walked) {
                    return walked;
                }
                // Frees each subtree once walked, which is why a tree can be walked only once.
                entry.inner.reset();  // done with it
                break;
            case Entry::Kind::File:
                if (is_note_name(entry.name)) {
                    m_stopped = !m_visit(
                        WalkedNote{join(folder.path, entry.name),
                                   relative.empty() ? entry.name : join(relative, entry.name),
                                   entry.stamp});
                }
                break;
            case Entry::Kind::Other:
                break;
            }
        }
        return {};
    }

private:
    WalkErrors m_errors;
    // Held by reference, so the function must outlive the Walk.
    const std::function<bool(WalkedNote&&)>& m_visit;
    bool m_stopped = false;
};

// Ignores trailing slashes: "x/notes//" gives "notes", while "/" gives an empty name.
std::string_view final_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The match is case-sensitive, so "a.MD" is no note. Listing and walking both use this test, so
// they agree on which files need stamps.
bool is_note_name(std::string_view name) {
    return name.ends_with(".md") && is_valid_utf8(name);
}

std::optional<FileStamp> stamp_of(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0) {
        return std::nullopt;
    }
    return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                     static_cast<std::int64_t>(info.st_size)};
}

// A constructor has no result to return, so a failed stat is kept for walk() to report.
NoteTree::NoteTree(std::string_view folder, SearchWorkers* workers, Stamps stamps)
    : m_root(folder) {
    struct stat info {};
    if (::stat(m_root.c_str(), &info) != 0) {
        m_root_error = errno;
        return;
    }
    m_root_is_folder = S_ISDIR(info.st_mode);
    m_root_is_file = S_ISREG(info.st_mode);
    if (m_root_is_folder) {
        m_tree = std::make_unique<Folder>();
        m_tree->path = m_root;
        m_lister = std::make_unique<Lister>(workers, stamps);
        m_lister->start(*m_tree);
    }
}

NoteTree::~NoteTree() {
    // Running tasks hold references into the tree and the Lister, so both must stay alive until
    // the last one ends, even if walk() was never called.
    if (m_lister) {
        m_lister->wait();
    }
}

Result<void> NoteTree::walk(WalkErrors errors, const std::function<bool(WalkedNote&&)>& visit) {
    Walk walker(errors, visit);
    if (m_root_error != 0) {
        return walker.report(m_root, m_root_error);
    }
    if (m_root_is_folder) {
        // The nodes may still be being written by workers; none may be read before this returns.
        m_lister->wait();
        return walker.walk(*m_tree, std::string());
    }
    // A root that is itself a note is visited once with an empty relative path. Its stamp is read
    // here, whatever Stamps was asked for, and is left out if that read fails.
    if (m_root_is_file && is_note_name(final_name(m_root))) {
        struct stat info {};
        std::optional<FileStamp> stamp;
        if (::stat(m_root.c_str(), &info) == 0) {
            stamp = stamp_of(info);
        }
        (void)visit(WalkedNote{m_root, std::string(), stamp});
    }
    return {};
}

Result<void> walk_notes(std::string_view folder,
                        WalkErrors errors,
                        const std::function<bool(WalkedNote&&)>& visit,
                        SearchWorkers* workers) {
    // The temporary tree lives until walk() has returned, so the visitor runs while its nodes
    // still exist.
    return NoteTree(folder, workers, Stamps::Skip).walk(errors, visit);
}

Result<std::vector<WalkedNote>> list_markdown_files(std::string_view folder,
                                                    SearchWorkers* workers) {
    std::vector<WalkedNote> notes;
    auto walked = walk_notes(
        folder,
        WalkErrors::Stop,
        [&](WalkedNote&& note) {
            notes.push_back(std::move(note));
            return true;
        },
        workers);
    // On an error the notes gathered so far are dropped, so a caller never takes a partial list
    // for a full one.
    if (!walked) {
        return tl::make_unexpected(walked.error());
    }
    return notes;
}

}  // namespace vellaris::sqlite::search
