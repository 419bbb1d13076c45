#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::platform {

enum class Recursive { No, Yes };

/// One change seen by a watcher: "create", "modify", "remove", "rename", or
/// "overflow" when the kernel dropped events (the page should re-read). A
/// paired rename carries the old path, then the new one. A tracked tree also
/// sends "unwatched" with every folder it cannot watch now, each time that
/// list changes (empty once all are watched again).
struct FileChange {
    std::string kind;
    std::vector<std::filesystem::path> paths;
    bool is_directory = false;
};

/// What a whole-tree watch needs beyond the plain one; the defaults are the
/// plain watch's behaviour.
struct WatchOptions {
    Recursive recursive = Recursive::No;
    /// Moves within the tree arrive as one "rename" with both paths; a side
    /// whose partner never comes is "remove" (moved out) or "create" (moved
    /// in). Metadata changes count as "modify". What a new folder already
    /// holds when its watch is added is reported as "create". When a root is
    /// deleted or moved, nothing more is reported. After an overflow, the tree
    /// is walked again so every folder is watched under its present path.
    bool track_tree = false;
    /// Metadata changes (times, mode, links) count as "modify" in a plain
    /// watch too; a tracked tree always reports them.
    bool attribute_changes = false;
    /// Folders never watched or entered (a recursive watch only).
    std::function<bool(const std::filesystem::path&)> skip_folder;
    /// How often a tracked tree walks the folders it could not watch (the
    /// watch limit, a folder it may not read), tries to watch them again and
    /// reports what changed in them since the last walk.
    std::chrono::milliseconds rescan_interval{5000};
};

/// Watches files and folders with inotify on a thread of its own. A folder
/// is watched with its entries (and, recursively, with every folder below
/// it, including folders created later). Destroying the watcher stops the
/// thread and waits for it, so no callback runs afterwards.
class FileWatcher {
public:
    using Callback = std::function<void(const FileChange&)>;

    /// Watches `paths` and starts delivering at once.
    static Result<std::unique_ptr<FileWatcher>>
    start(const std::vector<std::filesystem::path>& paths, Recursive recursive, Callback callback);

    /// A watcher that watches nothing yet; failing answers "failed to create a
    /// file watcher: {os error}".
    static Result<std::unique_ptr<FileWatcher>> create(WatchOptions options, Callback callback);
    /// Adds a root, before `begin`; failing answers "failed to watch path {}: {os error}".
    Result<void> watch(const std::filesystem::path& path);
    /// Starts delivering notifications on the watcher's thread.
    void begin();
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

private:
    struct MoveFrom {
        std::uint32_t cookie = 0;
        std::filesystem::path path;
        bool is_directory = false;
        std::chrono::steady_clock::time_point seen_at;
    };
    /// What a walk of an unwatched folder saw of one entry.
    struct EntryStamp {
        bool is_directory = false;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        std::uint64_t size = 0;
        std::uint64_t inode = 0;
        bool operator==(const EntryStamp&) const = default;
    };
    /// Every entry below an unwatched folder, by its path relative to it.
    using Snapshot = std::map<std::filesystem::path, EntryStamp>;

    FileWatcher(int inotify_fd, int stop_fd, WatchOptions options, Callback callback);
    Result<void> add(const std::filesystem::path& path, bool is_root);
    void add_new_folder(const std::filesystem::path& path);
    void report_existing(const std::filesystem::path& folder);
    void run();
    void handle_events(const char* buffer, std::size_t length);
    void handle_tracked(std::uint32_t mask, std::uint32_t cookie, std::filesystem::path path);
    void flush_move_from();
    void repath_watches(const std::filesystem::path& from, const std::filesystem::path& to);
    void remove_watches_below(const std::filesystem::path& folder);
    void rewalk();
    void note_unwatched(const std::filesystem::path& folder);
    Snapshot snapshot(const std::filesystem::path& folder) const;
    void rescan_unwatched();
    void report_unwatched();

    int m_inotify_fd;
    int m_stop_fd;
    WatchOptions m_options;
    Callback m_callback;
    // Touched by `start` before the thread runs, then by the thread only.
    std::map<int, std::filesystem::path> m_watches;
    std::vector<std::filesystem::path> m_roots;
    std::vector<int> m_root_watches;
    std::optional<MoveFrom> m_move_from;
    bool m_roots_gone = false;
    bool m_limit_reported = false;
    // Folders the kernel would not watch, walked every rescan interval instead.
    std::map<std::filesystem::path, Snapshot> m_unwatched;
    std::vector<std::filesystem::path> m_reported_unwatched;
    std::chrono::steady_clock::time_point m_next_rescan;
    std::thread m_thread;
};

}  // namespace vellaris::platform
