#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "lib/result.hpp"
#include "platform/file_watcher.hpp"
#include "windows/external_documents/debounce_timer.hpp"

namespace vellaris::windows {

/// How long the folder must stay quiet before a change is passed on.
inline constexpr std::chrono::milliseconds EXTERNAL_DOCUMENT_QUIET{75};

/// Watches the folder of an external document, without its sub-folders, and
/// calls `changed` once per burst of changes, on a thread of its own. Every
/// change counts, whichever entry it concerns, the folder itself included; so
/// does a lost-events report. Destroying it stops both threads and waits for
/// them: no call comes afterwards.
class ExternalDocumentWatcher {
public:
    /// Fails with "Failed to create external document watcher: {}" or
    /// "Failed to watch external document: {}".
    static Result<std::unique_ptr<ExternalDocumentWatcher>>
    start(const std::filesystem::path& folder, std::function<void()> changed);

private:
    ExternalDocumentWatcher() = default;

    // Declared first, destroyed last: the file watcher's thread pokes it.
    std::unique_ptr<DebounceTimer> m_timer;
    std::unique_ptr<platform::FileWatcher> m_files;
};

}  // namespace vellaris::windows
