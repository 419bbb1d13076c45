#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::platform {

enum class Recursive { No, Yes };

/// One change seen by a watcher: "create", "modify", "remove", "rename", or
/// "overflow" when the kernel dropped events (the page should re-read).
struct FileChange {
    std::string kind;
    std::vector<std::filesystem::path> paths;
};

/// Watches files and folders with inotify on a thread of its own. A folder
/// is watched with its entries (and, recursively, with every folder below
/// it, including folders created later). Destroying the watcher stops the
/// thread and waits for it, so no callback runs afterwards.
class FileWatcher {
public:
    using Callback = std::function<void(const FileChange&)>;

    static Result<std::unique_ptr<FileWatcher>>
    start(const std::vector<std::filesystem::path>& paths, Recursive recursive, Callback callback);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

private:
    FileWatcher(int inotify_fd, int stop_fd, Recursive recursive, Callback callback);
    Result<void> add(const std::filesystem::path& path, bool is_root);
    void run();
    void handle_events(const char* buffer, std::size_t length);

    int m_inotify_fd;
    int m_stop_fd;
    Recursive m_recursive;
    Callback m_callback;
    // Touched by `start` before the thread runs, then by the thread only.
    std::map<int, std::filesystem::path> m_watches;
    std::thread m_thread;
};

}  // namespace vellaris::platform
