/*
 * Turns inotify events into FileChange callbacks on a thread of its own. `start` opens the inotify
 * descriptor and an eventfd, adds the watches on the caller's thread and only then launches `run`,
 * so m_watches needs no lock. `run` sleeps in poll on both descriptors and hands what it reads to
 * `handle_events`, which finds each event's folder through m_watches, extends a recursive watch to
 * new folders and calls back. The destructor wakes the thread through the eventfd and joins it
 * before closing either descriptor.
 */
#include "platform/file_watcher.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "lib/os_error.hpp"

namespace vellaris::platform {
namespace {

constexpr std::uint32_t MASK =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The first matching group wins and anything left over is "modify", so the order of the tests
// matters if a mask carries several bits.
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

}  // namespace

FileWatcher::FileWatcher(int inotify_fd, int stop_fd, Recursive recursive, Callback callback)
    : m_inotify_fd(inotify_fd), m_stop_fd(stop_fd), m_recursive(recursive),
      m_callback(std::move(callback)) {}

Result<std::unique_ptr<FileWatcher>> FileWatcher::start(
    const std::vector<std::filesystem::path>& paths, Recursive recursive, Callback callback) {
    const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) {
        return fail(fmt::format("failed to create a file watcher: {}", os_error_text(errno)));
    }
    const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd < 0) {
        // close may overwrite errno, so the reason for the failure is kept first.
        const int saved = errno;
        ::close(inotify_fd);
        return fail(fmt::format("failed to create a file watcher: {}", os_error_text(saved)));
    }
    std::unique_ptr<FileWatcher> watcher(
        new FileWatcher(inotify_fd, stop_fd, recursive, std::move(callback)));
    for (const auto& path : paths) {
        if (auto added = watcher->add(path, true); !added) {
            return tl::make_unexpected(added.error());  // the destructor closes both descriptors
        }
    }
    // The raw pointer stays good when the unique_ptr moves to the caller, and the destructor joins
    // the thread before the object goes.
    watcher->m_thread = std::thread([raw = watcher.get()] { raw->run(); });
    return watcher;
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

Result<void> FileWatcher::add(const std::filesystem::path& path, bool is_root) {
    const int watch = ::inotify_add_watch(m_inotify_fd, path.c_str(), MASK);
    if (watch < 0) {
        // A folder that vanished between its creation event and here is no error.
        if (!is_root && errno == ENOENT) {
            return {};
        }
        return fail(
            fmt::format("failed to watch path {}: {}", path.string(), os_error_text(errno)));
    }
    // Adding a folder that is already watched answers its old number, so one moved within the tree
    // gets its new path here.
    m_watches[watch] = path;
    if (m_recursive == Recursive::No) {
        return {};
    }
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
        return {};
    }
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        // Linked folders are not entered, so a link to a parent cannot send the recursion round in
        // circles.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            if (auto added = add(it->path(), false); !added) {
                return added;
            }
        }
    }
    return {};
}

void FileWatcher::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{m_inotify_fd, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the inotify descriptor: once a stop is seen, events still queued are
        // dropped.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        // The descriptor is non-blocking, so reading goes on until the queue is empty and read
        // fails.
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
        // Moved on before any `continue`, or the loop would stick on one event. With the 16-byte
        // header and a name padded to 16 bytes, the next event starts 32 bytes further.
        offset += sizeof(inotify_event) + event.len;
        // The kernel's queue filled up: events were lost, so say so instead of guessing.
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            m_callback(FileChange{"overflow", {}});
            continue;
        }
        const auto watch = m_watches.find(event.wd);
        if (watch == m_watches.end()) {
            continue;
        }
        // The kernel has already dropped this watch, so only our entry for it is left to erase.
        if ((event.mask & IN_IGNORED) != 0) {
            m_watches.erase(watch);
            continue;
        }
        std::filesystem::path path = watch->second;
        // An event on the watched path itself has no name; otherwise the name is padded with nulls
        // and the string ends at the first.
        if (event.len > 0 && name[0] != '\0') {
            path /= std::string(name);
        }
        const bool new_folder = (event.mask & IN_ISDIR) != 0 &&
                                (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                                m_recursive == Recursive::Yes;
        if (new_folder) {
            // Folders made before this watch existed would go unseen otherwise.
            (void)add(path, false);
        }
        m_callback(FileChange{kind_of(event.mask), {path}});
    }
}

}  // namespace vellaris::platform
