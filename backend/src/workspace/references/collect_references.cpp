/*
 * Gathers the notes below a folder that refer to a queried note, in three steps. A single-threaded
 * walk first lists the Markdown files as paths relative to the root. Worker threads then claim
 * blocks of that list through a shared atomic counter and store what they find in one slot per
 * file. Once they are joined, the calling thread merges the slots that hold hits in list order, so
 * thread timing does not affect the order of the answer.
 */
#include "workspace/references/collect_references.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>

#include "lib/text.hpp"
#include "workspace/category.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {
namespace {

// Which child names the walk admits. Normal skips dot names and node_modules folders, AppFolder
// admits only "inbox", and Everything filters no names. So ".vellaris/inbox/.old/a.md" is listed,
// while "sub/.vellaris/inbox/a.md" is not, because the app folder counts only directly below the
// root.
enum class Prune { Normal, AppFolder, Everything };

// Identifies a folder whatever path led to it. The device is needed as well because inode numbers
// repeat across file systems.
struct DirectoryId {
    dev_t device;
    ino_t inode;
    bool operator==(const DirectoryId&) const = default;
};

class NoteWalk {
public:
    NoteWalk(std::string root, std::vector<std::string>& files)
        : m_root(std::move(root)), m_files(files) {}

    void run() { walk(m_root, "", Prune::Normal, true); }

private:
    void walk(const std::string& folder, const std::string& relative, Prune prune, bool is_root) {
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened adds nothing, and the walk goes on with its siblings.
        if (dir == nullptr) {
            return;
        }
        struct stat own {};
        if (::fstat(::dirfd(dir), &own) != 0) {
            ::closedir(dir);
            return;
        }
        const DirectoryId id{own.st_dev, own.st_ino};
        // Only the folders on the current path are compared. A link back to a parent ends here,
        // but a folder reached through two separate links is listed under both paths.
        if (std::find(m_ancestors.begin(), m_ancestors.end(), id) != m_ancestors.end()) {
            ::closedir(dir);
            return;
        }
        m_ancestors.push_back(id);
        const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
        // NOLINTNEXTLINE(concurrency-mt-unsafe): each listing is read by one thread only
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (prune == Prune::AppFolder && name != "inbox") {
                continue;
            }
            std::string path = prefix + std::string(name);
            bool is_folder = entry->d_type == DT_DIR;
            bool is_file = entry->d_type == DT_REG;
            // The entry type of a link says nothing about its target, and some file systems report
            // no type at all. stat follows the link; a dangling one fails and is skipped.
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat target {};
                if (::stat(path.c_str(), &target) != 0) {
                    continue;
                }
                is_folder = S_ISDIR(target.st_mode);
                is_file = S_ISREG(target.st_mode);
            }
            std::string child =
                relative.empty() ? std::string(name) : relative + '/' + std::string(name);
            if (is_folder) {
                Prune next = prune;
                if (prune == Prune::Normal) {
                    if (is_root && name == ".vellaris") {
                        next = Prune::AppFolder;
                    } else if (name == "node_modules" || name.starts_with('.')) {
                        continue;
                    }
                } else if (prune == Prune::AppFolder) {
                    // Only "inbox" gets this far under AppFolder, and everything below it is then
                    // walked without name filters.
                    next = Prune::Everything;
                }
                walk(path, child, next, false);
            } else if (is_file && name.ends_with(".md")) {
                m_files.push_back(std::move(child));
            }
        }
        // Must balance the push above, or a later sibling link to this folder would be taken for a
        // loop.
        m_ancestors.pop_back();
        ::closedir(dir);
    }

    std::string m_root;
    std::vector<std::string>& m_files;
    std::vector<DirectoryId> m_ancestors;
};

struct ScannedFile {
    std::vector<markdown::ReferenceHit> hits;
    std::uint64_t modified = 0;
};

}  // namespace

markdown::ReferencesResult collect_references(const std::filesystem::path& root,
                                              const markdown::ReferenceQuery& query,
                                              std::size_t threads) {
    std::vector<std::string> files;
    NoteWalk(root.string(), files).run();
    std::string prefix = root.string();
    if (!prefix.ends_with('/')) {
        prefix += '/';
    }

    // Sized before any thread starts, so each worker writes only to the slots of its own block and
    // no lock or reallocation is involved.
    std::vector<ScannedFile> scanned(files.size());
    const auto scan_one = [&](std::size_t i) {
        if (markdown::is_own_note(query, files[i])) {
            return;
        }
        auto contents = read_whole_file_with_metadata(prefix + files[i]);
        // A note that vanished since the walk, cannot be read or is not UTF-8 keeps an empty slot,
        // so it drops out without failing the whole search.
        if (!contents || contents->metadata.is_directory || !is_valid_utf8(contents->bytes)) {
            return;
        }
        scanned[i].hits = markdown::scan_note_references(contents->bytes, query);
        scanned[i].modified = contents->metadata.modified.seconds;
    };

    // Many files per task, the tasks shared out over a bounded set of
    // threads; the answer is put together in walk order afterwards.
    constexpr std::size_t CHUNK = 32;
    // Rounds up: 70 files give (70 + 31) / 32 = 3 chunks, the last covering indexes 64 to 69.
    const std::size_t chunks = (files.size() + CHUNK - 1) / CHUNK;
    std::size_t workers =
        threads != 0 ? threads : std::max(1U, std::thread::hardware_concurrency());
    // More threads than chunks would find no work. With no files this gives 0 workers, and the
    // single-threaded branch below returns at once.
    workers = std::min(workers, chunks);
    std::atomic<std::size_t> next_chunk{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const auto work = [&] {
        try {
            for (std::size_t chunk = next_chunk++; chunk < chunks; chunk = next_chunk++) {
                const std::size_t end = std::min(files.size(), (chunk + 1) * CHUNK);
                for (std::size_t i = chunk * CHUNK; i < end; ++i) {
                    scan_one(i);
                }
            }
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept for
            // the calling thread. Moving the counter to the end stops further claims; chunks
            // already claimed still run on. If several workers fail, the last one stored is
            // reported.
            std::lock_guard lock(failure_mutex);
            failure = std::current_exception();
            next_chunk = chunks;
        }
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(workers - 1);
        // Counts from 1 because the calling thread is a worker too.
        for (std::size_t i = 1; i < workers; ++i) {
            pool.emplace_back(work);
        }
        work();
        for (std::thread& thread : pool) {
            thread.join();
        }
    }
    // Read without the lock, which is fine only because every worker has been joined by now.
    if (failure) {
        std::rethrow_exception(failure);
    }

    markdown::ReferencesResult result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (scanned[i].hits.empty()) {
            continue;
        }
        markdown::ReferenceFile base{files[i],
                                     detect_note_category(prefix + files[i], root.string()),
                                     scanned[i].modified,
                                     {}};
        markdown::add_reference_file(result, std::move(base), std::move(scanned[i].hits));
    }
    return result;
}

}  // namespace vellaris::workspace
