/*
 * Joins a file watcher to a debounce timer: a file change, whatever it is, only pokes the timer,
 * whose thread calls `changed` after the quiet time. The timer is started first because the file
 * watcher's callback holds its raw pointer.
 */
#include "windows/external_documents/document_watcher.hpp"

#include <fmt/format.h>

namespace vellaris::windows {

Result<std::unique_ptr<ExternalDocumentWatcher>>
ExternalDocumentWatcher::start(const std::filesystem::path& folder, std::function<void()> changed) {
    std::unique_ptr<ExternalDocumentWatcher> watcher(new ExternalDocumentWatcher());
    auto timer = DebounceTimer::start(EXTERNAL_DOCUMENT_QUIET, std::move(changed));
    if (!timer) {
        return fail(
            fmt::format("Failed to create external document watcher: {}", timer.error().message));
    }
    watcher->m_timer = std::move(*timer);
    platform::WatchOptions options;
    options.attribute_changes = true;
    auto files = platform::FileWatcher::create(
        std::move(options),
        [timer = watcher->m_timer.get()](const platform::FileChange& /*change*/) {
            timer->poke();
        });
    if (!files) {
        return fail(
            fmt::format("Failed to create external document watcher: {}", files.error().message));
    }
    // On a failure here `files` is destroyed before `watcher`, so the callback does not outlive
    // the timer it pokes.
    if (auto watched = (*files)->watch(folder); !watched) {
        return fail(fmt::format("Failed to watch external document: {}", watched.error().message));
    }
    (*files)->begin();
    watcher->m_files = std::move(*files);
    return watcher;
}

}  // namespace vellaris::windows
