#include "workspace/watcher/dir_mtime.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellaris::workspace {
namespace {

constexpr std::array<std::string_view, 5> EXCLUDED_NAMES = {
    ".git", ".vscode", ".github", ".DS_Store", "node_modules"};

bool is_excluded(std::string_view name) {
    return std::find(EXCLUDED_NAMES.begin(), EXCLUDED_NAMES.end(), name) != EXCLUDED_NAMES.end();
}

// Whole milliseconds since 1970, rounded down; 0 for an earlier time.
std::uint64_t millis_of(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000U +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000U;
}

/// Lists one folder: counts each entry's time into `newest` and appends the
/// subfolders to `folders`. A folder that cannot be listed is passed over.
void scan_folder(const std::string& folder,
                 std::uint64_t& newest,
                 std::vector<std::string>& folders) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    DIR* listing = ::fdopendir(descriptor);
    if (listing == nullptr) {
        ::close(descriptor);
        return;
    }
    const int dir = ::dirfd(listing);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): each listing is read by one thread only
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || is_excluded(name)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // vanished meanwhile
        }
        newest = std::max(newest, millis_of(info));
        if (S_ISDIR(info.st_mode)) {
            std::string child;
            child.reserve(folder.size() + 1 + name.size());
            child += folder;
            child += '/';
            child += name;
            folders.push_back(std::move(child));
        }
    }
    ::closedir(listing);
}

/// What the threads of one walk share. Held by shared pointer: a helper that
/// the pool starts only after the walk has ended finds it done and leaves.
struct SharedWalk {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    std::size_t busy = 0;  // folders taken and not yet listed
    std::uint64_t newest = 0;

    bool finished() const { return queue.empty() && busy == 0; }

    void work() {
        std::vector<std::string> found;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !queue.empty() || finished(); });
            if (queue.empty()) {
                return;
            }
            std::string folder = std::move(queue.front());
            queue.pop_front();
            ++busy;
            lock.unlock();
            std::uint64_t local = 0;
            found.clear();
            scan_folder(folder, local, found);
            lock.lock();
            newest = std::max(newest, local);
            for (std::string& child : found) {
                queue.push_back(std::move(child));
            }
            --busy;
            changed.notify_all();
        }
    }
};

/// The root's own time (a link at the root is followed, as the workspace may
/// be reached through one), or nothing when it is passed over or missing.
bool root_counts(const std::filesystem::path& root, std::uint64_t& newest) {
    std::string name = root.filename().native();
    if (name.empty()) {
        name = root.parent_path().filename().native();  // "/a/b/" names b
    }
    if (is_excluded(name)) {
        return false;
    }
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
        return false;
    }
    newest = millis_of(info);
    return S_ISDIR(info.st_mode);
}

}  // namespace

std::uint64_t newest_modification_millis(const std::filesystem::path& root) {
    std::uint64_t newest = 0;
    if (!root_counts(root, newest)) {
        return newest;
    }
    std::vector<std::string> pending{root.native()};
    std::vector<std::string> found;
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        found.clear();
        scan_folder(folder, newest, found);
        for (std::string& child : found) {
            pending.push_back(std::move(child));
        }
    }
    return newest;
}

std::uint64_t newest_modification_millis(Runtime& runtime,
                                         const std::filesystem::path& root,
                                         std::size_t workers) {
    std::uint64_t newest = 0;
    if (!root_counts(root, newest)) {
        return newest;
    }
    auto walk = std::make_shared<SharedWalk>();
    walk->newest = newest;
    walk->queue.push_back(root.native());
    // Helpers are a bonus: the calling thread alone finishes the walk when
    // the pool is busy, so waiting for them can never stall.
    for (std::size_t i = 1; i < workers; ++i) {
        runtime.spawn_blocking([walk] { walk->work(); });
    }
    walk->work();
    const std::lock_guard lock(walk->mutex);
    return walk->newest;
}

}  // namespace vellaris::workspace
