// The inotify watcher. inotify watches single folders, so a whole tree is one
// watch per folder, each remembered with its path; the kernel names an
// event's folder only by its watch. Two facts shape the code below:
// - a move is two events (IN_MOVED_FROM in the old folder, IN_MOVED_TO in the
//   new one) joined by a cookie, queued one after the other but not always
//   read together, so an unpaired "from" waits a moment for its partner;
// - when the kernel's queue fills up it drops events and queues one
//   IN_Q_OVERFLOW: whatever happened meanwhile is lost, the watched folders
//   included, so the tree is walked again.
// A folder the kernel will not watch (the per-user watch limit, a folder
// that may not be read) is walked every rescan interval instead, and what
// changed there since the last walk is reported as if it had been seen.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "platform/file_watcher.hpp"

namespace vellaris::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t MASK =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t TREE_MASK = MASK | IN_ATTRIB;

// How long an unpaired IN_MOVED_FROM waits for its IN_MOVED_TO. The kernel
// queues both inside one rename call, so the partner is normally already there.
constexpr int PAIRING_WINDOW_MS = 50;

const char* kind_of(std::uint32_t mask) {
    if ((mask & IN_CREATE) != 0) {
        return "create";
    }
    if ((mask & (IN_DELETE | IN_DELETE_SELF)) != 0) {
        return "remove";
    }
    if ((mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) != 0) {
        return "rename";
    }
    return "modify";
}

bool is_at_or_below(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

}  // namespace

FileWatcher::FileWatcher(int inotify_fd, int stop_fd, WatchOptions options, Callback callback)
    : m_inotify_fd(inotify_fd), m_stop_fd(stop_fd), m_options(std::move(options)),
      m_callback(std::move(callback)) {}

Result<std::unique_ptr<FileWatcher>>
FileWatcher::start(const std::vector<fs::path>& paths, Recursive recursive, Callback callback) {
    WatchOptions options;
    options.recursive = recursive;
    auto watcher = create(std::move(options), std::move(callback));
    if (!watcher) {
        return watcher;
    }
    for (const auto& path : paths) {
        if (auto added = (*watcher)->watch(path); !added) {
            return tl::make_unexpected(added.error());  // the destructor closes both descriptors
        }
    }
    (*watcher)->begin();
    return watcher;
}

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(WatchOptions options, Callback callback) {
    const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) {
        return fail(fmt::format("failed to create a file watcher: {}", os_error_text(errno)));
    }
    const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd < 0) {
        const int saved = errno;
        ::close(inotify_fd);
        return fail(fmt::format("failed to create a file watcher: {}", os_error_text(saved)));
    }
    return std::unique_ptr<FileWatcher>(
        new FileWatcher(inotify_fd, stop_fd, std::move(options), std::move(callback)));
}

Result<void> FileWatcher::watch(const fs::path& path) {
    m_roots.push_back(path);
    return add(path, true);
}

void FileWatcher::begin() {
    m_thread = std::thread([this] { run(); });
}

FileWatcher::~FileWatcher() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        // The eventfd counter cannot overflow from one write; the thread wakes at once.
        [[maybe_unused]] const ssize_t written = ::write(m_stop_fd, &one, sizeof one);
        m_thread.join();
    }
    ::close(m_inotify_fd);
    ::close(m_stop_fd);
}

Result<void> FileWatcher::add(const fs::path& path, bool is_root) {
    const bool tree = m_options.track_tree;
    if (!is_root && m_options.skip_folder && m_options.skip_folder(path)) {
        return {};
    }
    const std::uint32_t mask = (tree || m_options.attribute_changes) ? TREE_MASK : MASK;
    const int watch = ::inotify_add_watch(m_inotify_fd, path.c_str(), mask);
    if (watch < 0) {
        const int error = errno;
        // A folder that vanished between its creation event and here is no error.
        if (!is_root && error == ENOENT) {
            return {};
        }
        // Below the root a tree watch goes on without the folder (the watch
        // limit, say) and says so once, not once per folder.
        if (!is_root && tree) {
            if (!m_limit_reported) {
                m_limit_reported = true;
                std::fprintf(stderr,
                             "[vellaris] Failed to watch folder %s: %s\n",
                             path.c_str(),
                             os_error_text(error).c_str());
            }
            note_unwatched(path);
            return {};
        }
        return fail(
            fmt::format("failed to watch path {}: {}", path.string(), os_error_text(error)));
    }
    m_watches[watch] = path;
    if (is_root) {
        m_root_watches.push_back(watch);
    }
    if (m_options.recursive == Recursive::No) {
        return {};
    }
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(path, error)) &&
        !(is_root && fs::is_directory(path, error))) {
        return {};
    }
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::error_code entry_error;
        if (it->is_directory(entry_error) && !it->is_symlink(entry_error)) {
            if (auto added = add(it->path(), false); !added) {
                return added;
            }
        }
    }
    return {};
}

void FileWatcher::add_new_folder(const fs::path& path) {
    if (m_options.recursive == Recursive::No) {
        return;
    }
    if (m_options.skip_folder && m_options.skip_folder(path)) {
        return;
    }
    // Folders made before this watch existed would go unseen otherwise.
    (void)add(path, false);
    if (m_options.track_tree) {
        report_existing(path);
    }
}

void FileWatcher::report_existing(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator it(
        folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code entry_error;
        const bool is_directory = it->is_directory(entry_error) && !it->is_symlink(entry_error);
        m_callback(FileChange{"create", {it->path()}, is_directory});
        if (is_directory && m_options.skip_folder && m_options.skip_folder(it->path())) {
            it.disable_recursion_pending();
        }
    }
}

void FileWatcher::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{m_inotify_fd, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
    for (;;) {
        report_unwatched();
        // Wake for the earlier of an unpaired move's window and the next rescan.
        const auto now = Clock::now();
        std::optional<Clock::time_point> deadline;
        if (m_move_from) {
            deadline = m_move_from->seen_at + std::chrono::milliseconds(PAIRING_WINDOW_MS);
        }
        if (!m_unwatched.empty() && (!deadline || m_next_rescan < *deadline)) {
            deadline = m_next_rescan;
        }
        int timeout = -1;
        if (deadline) {
            timeout =
                *deadline <= now
                    ? 0
                    : static_cast<int>(
                          std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count());
        }
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        for (;;) {
            const ssize_t length = ::read(m_inotify_fd, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            handle_events(buffer, static_cast<std::size_t>(length));
        }
        const auto after = Clock::now();
        if (m_move_from &&
            after - m_move_from->seen_at >= std::chrono::milliseconds(PAIRING_WINDOW_MS)) {
            flush_move_from();  // its partner never came: moved out of the tree
        }
        if (!m_unwatched.empty() && after >= m_next_rescan) {
            rescan_unwatched();
            m_next_rescan = Clock::now() + m_options.rescan_interval;
        }
    }
}

void FileWatcher::handle_events(const char* buffer, std::size_t length) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event event{};
        std::memcpy(&event, buffer + offset, sizeof event);
        const char* name = buffer + offset + sizeof(inotify_event);
        offset += sizeof(inotify_event) + event.len;
        // The kernel's queue filled up: events were lost, so say so instead of guessing.
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            if (m_options.track_tree) {
                flush_move_from();
                if (m_roots_gone) {
                    continue;
                }
                rewalk();
            }
            m_callback(FileChange{"overflow", {}});
            continue;
        }
        const auto watch = m_watches.find(event.wd);
        if (watch == m_watches.end()) {
            continue;
        }
        const bool is_root = std::find(m_root_watches.begin(), m_root_watches.end(), event.wd) !=
                             m_root_watches.end();
        if ((event.mask & IN_IGNORED) != 0) {
            m_watches.erase(watch);
            if (m_options.track_tree && is_root) {
                m_roots_gone = true;
            }
            continue;
        }
        std::filesystem::path path = watch->second;
        if (event.len > 0 && name[0] != '\0') {
            path /= std::string(name);
        }
        if (m_options.track_tree) {
            if (m_roots_gone) {
                continue;
            }
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
                // A folder below the root is reported by its parent's watch.
                if (is_root) {
                    flush_move_from();
                    m_roots_gone = true;
                }
                continue;
            }
            handle_tracked(event.mask, event.cookie, std::move(path));
            continue;
        }
        const bool new_folder = (event.mask & IN_ISDIR) != 0 &&
                                (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                                m_options.recursive == Recursive::Yes;
        if (new_folder) {
            add_new_folder(path);
        }
        m_callback(FileChange{kind_of(event.mask), {path}});
    }
}

void FileWatcher::handle_tracked(std::uint32_t mask, std::uint32_t cookie, fs::path path) {
    const bool is_directory = (mask & IN_ISDIR) != 0;
    if ((mask & IN_MOVED_FROM) != 0) {
        flush_move_from();
        m_move_from = MoveFrom{cookie, std::move(path), is_directory, Clock::now()};
        return;
    }
    if ((mask & IN_MOVED_TO) != 0 && m_move_from && m_move_from->cookie == cookie) {
        const MoveFrom from = std::move(*m_move_from);
        m_move_from.reset();
        m_callback(FileChange{"rename", {from.path, path}, is_directory});
        if (!is_directory) {
            return;
        }
        const std::string old_text = from.path.string();
        const bool watched =
            std::any_of(m_watches.begin(), m_watches.end(), [&](const auto& entry) {
                return entry.second.string() == old_text;
            });
        if (!watched) {
            add_new_folder(path);  // it came from a folder never watched
        } else if (m_options.skip_folder && m_options.skip_folder(path)) {
            remove_watches_below(from.path);
        } else {
            repath_watches(from.path, path);
        }
        return;
    }
    flush_move_from();
    if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        m_callback(FileChange{"create", {path}, is_directory});
        if (is_directory) {
            add_new_folder(path);
        }
    } else if ((mask & IN_DELETE) != 0) {
        m_callback(FileChange{"remove", {std::move(path)}, is_directory});
    } else if ((mask & (IN_MODIFY | IN_ATTRIB)) != 0) {
        m_callback(FileChange{"modify", {std::move(path)}, is_directory});
    }
}

void FileWatcher::flush_move_from() {
    if (!m_move_from) {
        return;
    }
    const MoveFrom from = std::move(*m_move_from);
    m_move_from.reset();
    if (from.is_directory) {
        remove_watches_below(from.path);
    }
    m_callback(FileChange{"remove", {from.path}, from.is_directory});
}

void FileWatcher::repath_watches(const fs::path& from, const fs::path& to) {
    const std::string old_text = from.string();
    for (auto& [watch, path] : m_watches) {
        const std::string text = path.string();
        if (is_at_or_below(text, old_text)) {
            path = fs::path(to.string() + text.substr(old_text.size()));
        }
    }
    std::map<fs::path, Snapshot> unwatched;
    for (auto& [folder, entries] : m_unwatched) {
        const std::string text = folder.string();
        fs::path now = is_at_or_below(text, old_text)
                           ? fs::path(to.string() + text.substr(old_text.size()))
                           : folder;
        unwatched.emplace(std::move(now), std::move(entries));
    }
    m_unwatched = std::move(unwatched);
}

void FileWatcher::remove_watches_below(const fs::path& folder) {
    const std::string folder_text = folder.string();
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (is_at_or_below(it->second.string(), folder_text)) {
            ::inotify_rm_watch(m_inotify_fd, it->first);
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(m_unwatched, [&](const auto& entry) {
        return is_at_or_below(entry.first.string(), folder_text);
    });
}

void FileWatcher::rewalk() {
    // Adding a watch for a watched folder answers its old number, so walking
    // again keeps the watches, sets their paths to today's and adds the
    // missing ones; a watch the walk no longer reaches lost its folder.
    auto before = std::move(m_watches);
    m_watches.clear();
    m_root_watches.clear();
    // The walk finds the folders it still cannot watch; the reconcile that
    // follows an overflow reads everything anyway.
    m_unwatched.clear();
    for (const auto& root : m_roots) {
        (void)add(root, true);
    }
    for (const auto& [watch, path] : before) {
        if (!m_watches.contains(watch)) {
            ::inotify_rm_watch(m_inotify_fd, watch);
        }
    }
}

void FileWatcher::note_unwatched(const fs::path& folder) {
    if (m_unwatched.empty()) {
        m_next_rescan = Clock::now() + m_options.rescan_interval;
    }
    m_unwatched.insert_or_assign(folder, snapshot(folder));
}

FileWatcher::Snapshot FileWatcher::snapshot(const fs::path& folder) const {
    Snapshot entries;
    std::error_code error;
    fs::recursive_directory_iterator it(
        folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) {
            continue;  // gone since the folder was read
        }
        const bool is_directory = S_ISDIR(info.st_mode);
        if (is_directory && m_options.skip_folder && m_options.skip_folder(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        const auto nanoseconds = [](const timespec& time) {
            return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
        };
        entries.emplace(it->path().lexically_relative(folder),
                        EntryStamp{is_directory,
                                   nanoseconds(info.st_mtim),
                                   nanoseconds(info.st_ctim),
                                   static_cast<std::uint64_t>(info.st_size),
                                   static_cast<std::uint64_t>(info.st_ino)});
    }
    return entries;
}

void FileWatcher::rescan_unwatched() {
    std::vector<fs::path> folders;
    folders.reserve(m_unwatched.size());
    for (const auto& [folder, entries] : m_unwatched) {
        folders.push_back(folder);
    }
    for (const auto& folder : folders) {
        auto node = m_unwatched.extract(folder);
        if (node.empty()) {
            continue;
        }
        const Snapshot before = std::move(node.mapped());
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(folder, error))) {
            continue;  // removed or moved away: its parent's watch reported that
        }
        // Watched from now on when the limit allows; a failure notes it again.
        (void)add(folder, false);
        const auto still = m_unwatched.find(folder);
        const Snapshot after = still != m_unwatched.end() ? still->second : snapshot(folder);
        // Removals deepest first, then creations parents first.
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            const auto now = after.find(it->first);
            if (now == after.end() || now->second.is_directory != it->second.is_directory) {
                m_callback(FileChange{"remove", {folder / it->first}, it->second.is_directory});
            }
        }
        for (const auto& [relative, stamp] : after) {
            const auto was = before.find(relative);
            if (was == before.end() || was->second.is_directory != stamp.is_directory) {
                m_callback(FileChange{"create", {folder / relative}, stamp.is_directory});
            } else if (!stamp.is_directory && was->second != stamp) {
                m_callback(FileChange{"modify", {folder / relative}, false});
            }
        }
    }
}

void FileWatcher::report_unwatched() {
    if (!m_options.track_tree) {
        return;
    }
    const bool same = m_unwatched.size() == m_reported_unwatched.size() &&
                      std::equal(m_unwatched.begin(),
                                 m_unwatched.end(),
                                 m_reported_unwatched.begin(),
                                 [](const auto& entry, const fs::path& reported) {
                                     return entry.first == reported;
                                 });
    if (same) {
        return;
    }
    std::vector<fs::path> folders;
    folders.reserve(m_unwatched.size());
    for (const auto& [folder, entries] : m_unwatched) {
        folders.push_back(folder);
    }
    m_reported_unwatched = folders;
    m_callback(FileChange{"unwatched", std::move(folders)});
}

}  // namespace vellaris::platform
