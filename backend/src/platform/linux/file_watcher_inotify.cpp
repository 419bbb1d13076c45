// The inotify watcher. inotify watches single folders, so a whole tree is one
// watch per folder, each remembered with its path; the kernel names an
// event's folder only by its watch. Two facts shape the code below:
// - a move is two events (IN_MOVED_FROM in the old folder, IN_MOVED_TO in the
//   new one) joined by a cookie, queued one after the other but not always
//   read together, so an unpaired "from" waits a moment for its partner;
// - when the kernel's queue fills up it drops events and queues one
//   IN_Q_OVERFLOW: whatever happened meanwhile is lost, the watched folders
//   included, so the tree is walked again.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "platform/file_watcher.hpp"

namespace vellaris::platform {
namespace {

namespace fs = std::filesystem;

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
        const int timeout = m_move_from ? PAIRING_WINDOW_MS : -1;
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
        if (ready == 0) {
            flush_move_from();  // its partner never came: moved out of the tree
            continue;
        }
        for (;;) {
            const ssize_t length = ::read(m_inotify_fd, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            handle_events(buffer, static_cast<std::size_t>(length));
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
        m_move_from = MoveFrom{cookie, std::move(path), is_directory};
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
}

void FileWatcher::rewalk() {
    // Adding a watch for a watched folder answers its old number, so walking
    // again keeps the watches, sets their paths to today's and adds the
    // missing ones; a watch the walk no longer reaches lost its folder.
    auto before = std::move(m_watches);
    m_watches.clear();
    m_root_watches.clear();
    for (const auto& root : m_roots) {
        (void)add(root, true);
    }
    for (const auto& [watch, path] : before) {
        if (!m_watches.contains(watch)) {
            ::inotify_rm_watch(m_inotify_fd, watch);
        }
    }
}

}  // namespace vellaris::platform
