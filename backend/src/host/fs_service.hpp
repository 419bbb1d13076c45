#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/capability.hpp"
#include "host/event_hub.hpp"
#include "lib/args.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/file_watcher.hpp"

namespace vellaris::host {

using platform::FileChange;
using platform::FileWatcher;
using platform::Recursive;

/// The event a window's watches report on: {rid, kind, paths}.
inline constexpr std::string_view FS_WATCH_EVENT = "fs://watch";

/// File access for pages, every path checked against the scope first (only
/// absolute paths; ".." is folded before the check). Bytes travel as base64:
///
/// exists {path} → bool; stat / lstat {path} → {isFile, isDirectory,
/// isSymlink, size, mtime, atime, mode, readonly}; read_dir {path} →
/// [{name, isFile, isDirectory, isSymlink}] by name; read_file {path} → base64;
/// read_text_file {path} → text; write_file {path, data: base64, options?:
/// {append, create}}; write_text_file {path, data, options?}; mkdir / remove
/// {path, options?: {recursive}}; rename {oldPath, newPath}; copy_file
/// {fromPath, toPath}; truncate {path, len?}; watch {paths, options?:
/// {recursive}} → rid, whose changes reach the calling window as FS_WATCH_EVENT;
/// unwatch {rid}.
class FileService {
public:
    FileService(const CapabilityCheck& check, EventHub& events);
    ~FileService();
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    /// Answers "plugin:fs|{command} is not supported by this host" for the
    /// handle-based commands (open, read, seek …), which no page uses.
    Result<ordered_json> call(std::string_view command, const Args& args, const std::string& label);

private:
    struct Watch {
        std::string label;
        std::unique_ptr<FileWatcher> watcher;
    };

    Result<ordered_json> watch(const Args& args, const std::string& label);
    Result<ordered_json> unwatch(const Args& args, const std::string& label);

    const CapabilityCheck& m_check;
    EventHub& m_events;
    std::mutex m_mutex;
    std::uint64_t m_next_rid = 1;
    std::map<std::uint64_t, Watch> m_watches;
};

}  // namespace vellaris::host
