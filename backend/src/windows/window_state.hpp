#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/locked.hpp"
#include "windows/manager/registry.hpp"

namespace vellaris::windows {

class TrayIcon;
struct ExternalDocumentSession;
class ExternalDocumentWatcher;

/// The tray icon once it is built; empty until the tray start-up task runs.
struct VellarisTray {
    Locked<std::shared_ptr<TrayIcon>> tray{"tray"};
    std::atomic<bool> hidden{false};
};

/// Held for the whole of a change of the tray's visibility and of the
/// quick-capture window's warm and show paths, so they never interleave;
/// always taken before the tray lock.
inline std::mutex& window_operation_lock() {
    static std::mutex lock;
    return lock;
}

/// Windows showing Markdown files outside any workspace. No code holds two
/// of the three locks at once.
struct ExternalDocumentState {
    /// Session id to its file and window.
    Locked<std::map<std::string, std::shared_ptr<ExternalDocumentSession>>> sessions{
        "external document sessions"};
    /// Canonical path to the session id whose window shows it.
    Locked<std::map<std::string, std::string>> windows_by_path{"external document windows"};
    /// Session id to its folder watcher; removing one stops it.
    Locked<std::map<std::string, std::shared_ptr<ExternalDocumentWatcher>>> watchers{
        "external document watchers"};
    /// Held by an open from its look-up to its registration, so two opens of
    /// one file make one window; never taken on the UI thread.
    std::mutex opening;
};

}  // namespace vellaris::windows
