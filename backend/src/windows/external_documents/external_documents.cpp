// Windows for Markdown files outside every workspace. A session ties a random
// id to one canonical path and one window; the page reads, checks, saves and
// reveals its file by that id, and may watch the file's folder. The three
// registries each have a lock of their own, and no code holds two at once.

#include "windows/external_documents/external_documents.hpp"

#include <atomic>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "host/system_opener.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "windows/external_documents/document_watcher.hpp"
#include "windows/window_actions.hpp"
#include "workspace/opened_files.hpp"
#include "workspace/workspace_folders.hpp"

namespace vellaris::windows {
namespace {

namespace fs = std::filesystem;

constexpr const char* NO_SESSION_TEXT = "External document session no longer exists";

struct OpenDocumentArgs {
    std::string file_url;
    static constexpr auto FIELDS = std::make_tuple(field("fileUrl", &OpenDocumentArgs::file_url));
};

struct SessionArgs {
    std::string session_id;
    static constexpr auto FIELDS = std::make_tuple(field("sessionId", &SessionArgs::session_id));
};

// `expected_version` is compared with the version on disk before a write; an unset `force` counts
// as false.
struct SaveDocumentArgs {
    std::string session_id;
    std::string markdown;
    std::string expected_version;
    std::optional<bool> force;
    static constexpr auto FIELDS =
        std::make_tuple(field("sessionId", &SaveDocumentArgs::session_id),
                        field("markdown", &SaveDocumentArgs::markdown),
                        field("expectedVersion", &SaveDocumentArgs::expected_version),
                        field("force", &SaveDocumentArgs::force));
};

tl::unexpected<Error> poisoned(const char* registry, const Error& error) {
    return fail(fmt::format("External document {} lock poisoned: {}", registry, error.message));
}

/// A path component as text, when it is one and valid UTF-8.
std::optional<std::string> component_text(const fs::path& component) {
    // File names on Linux are bytes with no promised encoding, so they are checked before they go
    // into a title or JSON. An empty component, such as the file name of "/", gives nothing.
    const std::string& bytes = component.native();
    if (bytes.empty() || !is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::string window_title(const fs::path& canonical) {
    const auto name = component_text(canonical.filename());
    return name ? fmt::format("{} \u2014 Vellaris", *name) : std::string("Vellaris");
}

// Stamps are compared only for equality. The size is part of them, so a new length shows even when
// the time stayed the same. A file of 12 bytes changed at 1700000000 s and 5 ns gives
// "1700000000:5:12".
std::string version_stamp(const struct stat& info) {
    // Times before 1970 have no stamp of their own.
    if (info.st_mtim.tv_sec < 0) {
        return fmt::format("0:0:{}", info.st_size);
    }
    return fmt::format("{}:{}:{}", info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size);
}

/// The label of the window that shows `path`, while its session lasts.
std::optional<std::string> window_of_path(ExternalDocumentState& state, const std::string& path) {
    std::string session_id;
    {
        auto paths = state.windows_by_path.lock();
        if (!paths) {
            return std::nullopt;
        }
        const auto it = (*paths)->find(path);
        if (it == (*paths)->end()) {
            return std::nullopt;
        }
        // Copied, because the path's lock is released before the session's lock is taken and the
        // entry may vanish in between.
        session_id = it->second;
    }
    auto sessions = state.sessions.lock();
    if (!sessions) {
        return std::nullopt;
    }
    const auto it = (*sessions)->find(session_id);
    // A path entry can outlive its session for a moment: forgetting removes the session first and
    // the path afterwards.
    if (it == (*sessions)->end()) {
        return std::nullopt;
    }
    return it->second->window_label;
}

// Gives a file one window: when a live one already shows it, that one is focused and nothing is
// built. The canonical path is the key, so different URLs that resolve to one path meet in the
// same entry.
Result<WindowActionResult> open_external_document_window(CommandCall& call,
                                                         ExternalDocumentState& state,
                                                         const OpenDocumentArgs& args) {
    const auto canonical = workspace::resolve_markdown_file_url(args.file_url);
    if (!canonical) {
        return tl::make_unexpected(canonical.error());
    }
    const std::string& key = canonical->native();
    WindowHost& host = call.app.windows();
    // Held from the look-up until the entries are stored; otherwise two openings of one file at
    // the same time could both find no window and build two.
    std::lock_guard opening(state.opening);
    // The registries alone are not enough: a window can be gone before its session is forgotten,
    // so the host is asked too.
    if (const auto existing = window_of_path(state, key);
        existing && host.window_exists(*existing)) {
        if (auto focused = focus_existing_window(host, *existing); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return WindowActionResult{"focused-existing", *existing};
    }
    const std::string session_id = workspace::new_uuid_v4();
    // The session's id keeps the labels apart, and the page's address below carries the same id.
    const std::string label = "external-" + session_id;
    const AppWindowOptions options{window_title(*canonical),
                                   "Failed to create external document window",
                                   880,
                                   720,
                                   400,
                                   320,
                                   false};
    if (auto built = build_app_window(host, label, "/popout/external/" + session_id, options);
        !built) {
        return tl::make_unexpected(built.error());
    }
    // A failure from here on leaves the built window open without a session.
    {
        auto paths = state.windows_by_path.lock();
        if (!paths) {
            return poisoned("path", paths.error());
        }
        (**paths)[key] = session_id;
    }
    {
        auto sessions = state.sessions.lock();
        if (!sessions) {
            return poisoned("session", sessions.error());
        }
        (**sessions)[session_id] =
            std::make_shared<ExternalDocumentSession>(ExternalDocumentSession{*canonical, label});
    }
    // Registered once both entries are stored, so the handler finds what it has to remove. It
    // holds `state` by reference, so the state must outlive the window.
    host.on_destroyed(
        label, [&state, session_id] { forget_external_document_session(state, session_id); });
    (void)host.show(label);
    (void)host.set_focus(label);
    return WindowActionResult{"created", label};
}

// Overwrites the file that is there; without O_CREAT a missing document is an error and is not
// made anew.
Result<void> write_document(const fs::path& path, std::string_view text) {
    // Opened without truncation and written in place: the file keeps its
    // inode, mode, owner and hard links, and a full disk or a size limit fails
    // before the old text is touched. Readable too, so that the overwrite
    // keeps the old text to put back and records a shorter one's cut. Non-blocking, so a FIFO put
    // in the file's place fails instead of waiting for a reader.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    // On Linux a FIFO opened for both reading and writing opens without an error, so the type is
    // checked as well. The descriptor is asked, not the path, which could name another file by
    // now.
    if (!S_ISREG(info.st_mode)) {
        return fail("not a regular file");
    }
    // A file renamed over the document meanwhile would take the text unseen.
    if (auto written = overwrite_named_in_place(fd.get(), path, text); !written) {
        return written;
    }
    // The result of the close is passed on, since some file systems report a failed write only
    // then.
    return fd.close();
}

// Compares with a fresh read of the file. With "100:0:5" expected, "160:0:7" on disk and different
// text, the answer is "conflict" with the document from disk, and nothing is written. With `force`
// the text is written whatever the version.
Result<ExternalDocumentSaveResult> save_external_document(ExternalDocumentState& state,
                                                          const SaveDocumentArgs& args) {
    const auto session = lookup_external_document_session(state, args.session_id);
    if (!session) {
        return tl::make_unexpected(session.error());
    }
    auto current = load_external_document(args.session_id, session->path);
    if (!current) {
        return tl::make_unexpected(current.error());
    }
    // The disk's text has been decoded lossily, so a file with invalid UTF-8 equals markdown that
    // holds U+FFFD in those places. Its bytes then stay as they are.
    const bool unchanged = args.markdown == current->markdown;
    // Equal text is no conflict even under another version, for instance after a touch: the answer
    // is "saved" with the new version.
    if (!args.force.value_or(false) && args.expected_version != current->version && !unchanged) {
        return ExternalDocumentSaveResult{"conflict", std::move(*current)};
    }
    if (!unchanged) {
        if (auto written = write_document(session->path, args.markdown); !written) {
            return fail(fmt::format("Could not save document: {}", written.error().message));
        }
    }
    // Read again so that the answer carries the version the write produced. With the old version,
    // the next save of changed text would end in a conflict.
    auto saved = load_external_document(args.session_id, session->path);
    if (!saved) {
        return tl::make_unexpected(saved.error());
    }
    return ExternalDocumentSaveResult{"saved", std::move(*saved)};
}

// False when the file is missing, and also when a folder or another non-regular file has its
// place. A lost session is an error, not false.
Result<bool> external_document_exists(ExternalDocumentState& state, const SessionArgs& args) {
    const auto session = lookup_external_document_session(state, args.session_id);
    if (!session) {
        return tl::make_unexpected(session.error());
    }
    // Takes the error of the status call, which would throw without it; a file that cannot be
    // examined then reads as false.
    std::error_code error;
    return fs::is_regular_file(fs::status(session->path, error));
}

// Success means only that the session was found and the task handed over; a failure to show the
// file goes to stderr.
Result<void>
reveal_external_document(CommandCall& call, ExternalDocumentState& state, const SessionArgs& args) {
    const auto session = lookup_external_document_session(state, args.session_id);
    if (!session) {
        return tl::make_unexpected(session.error());
    }
    std::string path = decode_utf8_lossy(std::string(session->path.native()));
    // The file manager's D-Bus call is awaited on the blocking pool; the
    // command answers at once, as show_in_folder does.
    call.app.runtime.spawn_blocking([path = std::move(path)] {
        if (auto shown = host::reveal_in_file_manager(path); !shown) {
            std::fprintf(stderr,
                         "[vellaris] Failed to show %s in the file manager: %s\n",
                         path.c_str(),
                         shown.error().message.c_str());
        }
    });
    return {};
}

// The whole folder is watched, so the event says that something in it changed, not that the
// document did. A second call for the same session replaces its watcher.
Result<void>
watch_external_document(CommandCall& call, ExternalDocumentState& state, const SessionArgs& args) {
    const auto session = lookup_external_document_session(state, args.session_id);
    if (!session) {
        return tl::make_unexpected(session.error());
    }
    const fs::path folder = session->path.parent_path();
    if (folder.empty()) {
        return fail("External document has no parent directory");
    }
    // Events go only while the watching window exists. Its end is learnt
    // from its destroyed handler rather than asked of the host, because the
    // timer thread must never wait for the UI thread: the UI thread joins it.
    WindowHost& host = call.app.windows();
    // Shared by the destroyed handler and the timer's callback, which both outlive this call. It
    // is atomic because they run on different threads. If the window is already gone, it stays
    // false and no event is sent.
    auto window_open = std::make_shared<std::atomic<bool>>(host.window_exists(call.window_label));
    if (*window_open) {
        host.on_destroyed(call.window_label, [window_open] { *window_open = false; });
    }
    // Captured by reference, so the sink must outlive the watcher's threads.
    EventSink& events = call.app.events;
    auto watcher = ExternalDocumentWatcher::start(
        folder, [&events, window_open, session_id = args.session_id] {
            if (*window_open) {
                events.emit(EXTERNAL_DOCUMENT_CHANGED_EVENT,
                            ordered_json{{"sessionId", session_id}},
                            std::nullopt);
            }
        });
    if (!watcher) {
        return tl::make_unexpected(watcher.error());
    }
    // After the swap below this holds the session's earlier watcher, or null when there was none.
    std::shared_ptr<ExternalDocumentWatcher> replaced = std::move(*watcher);
    {
        auto watchers = state.watchers.lock();
        if (!watchers) {
            return poisoned("watcher", watchers.error());  // the new watcher stops on return
        }
        std::swap((**watchers)[args.session_id], replaced);
    }
    // The earlier watcher stops here, outside the lock.
    return {};
}

// Succeeds as well when nothing is watched, and does not ask whether the session still exists.
Result<void> unwatch_external_document(ExternalDocumentState& state, const SessionArgs& args) {
    // Declared outside the block so that the watcher is destroyed after the lock is released.
    // Stopping joins two threads, and other watcher commands would wait for that under the lock.
    std::shared_ptr<ExternalDocumentWatcher> removed;
    {
        auto watchers = state.watchers.lock();
        if (!watchers) {
            return poisoned("watcher", watchers.error());
        }
        const auto it = (*watchers)->find(args.session_id);
        if (it != (*watchers)->end()) {
            removed = std::move(it->second);
            (*watchers)->erase(it);
        }
    }
    return {};
}

}  // namespace

ordered_json to_json(const ExternalDocument& document) {
    return {{"sessionId", document.session_id},
            {"name", document.name},
            {"parentName", document.parent_name},
            {"markdown", document.markdown},
            {"version", document.version}};
}

// With "conflict" the document is the one found on disk; with "saved" it is the one read back
// afterwards.
ordered_json to_json(const ExternalDocumentSaveResult& result) {
    return {{"status", result.status}, {"document", to_json(result.document)}};
}

Result<ExternalDocumentSession> lookup_external_document_session(ExternalDocumentState& state,
                                                                 const std::string& session_id) {
    auto sessions = state.sessions.lock();
    if (!sessions) {
        return poisoned("session", sessions.error());
    }
    const auto it = (*sessions)->find(session_id);
    if (it == (*sessions)->end()) {
        return fail(NO_SESSION_TEXT);
    }
    // Copied under the lock, so callers can do slow file work without holding the registry, and a
    // session forgotten meanwhile does not take the path away from them.
    return *it->second;
}

Result<ExternalDocument> load_external_document(const std::string& session_id,
                                                const fs::path& path) {
    auto fd = open_for_reading(path);
    if (!fd) {
        return fail(fmt::format("Could not read document: {}", fd.error().message));
    }
    auto bytes = read_to_end(fd->get(), TEXT_READ_LIMIT);
    if (!bytes) {
        return fail(fmt::format("Could not read document: {}", bytes.error().message));
    }
    // Asked of the open descriptor, because a stat by path could describe another file that was
    // renamed into place after the read.
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) {
        return fail(fmt::format("Could not inspect document: {}", os_error_text(errno)));
    }
    // For "/home/u/notes/a.md" the name is "a.md" and the parent's name "notes"; for "/a.md" the
    // parent is "/", whose name is empty.
    return ExternalDocument{
        session_id,
        component_text(path.filename()).value_or("Untitled.md"),
        component_text(path.parent_path().filename()).value_or(""),
        decode_utf8_lossy(std::move(*bytes)),
        version_stamp(info),
    };
}

void forget_external_document_session(ExternalDocumentState& state, const std::string& session_id) {
    std::shared_ptr<ExternalDocumentWatcher> watcher;
    // A poisoned lock is passed over here, so the session itself is still removed.
    if (auto watchers = state.watchers.lock()) {
        const auto it = (*watchers)->find(session_id);
        if (it != (*watchers)->end()) {
            watcher = std::move(it->second);
            (*watchers)->erase(it);
        }
    }
    watcher.reset();  // joins its threads: no event for this session after this
    std::shared_ptr<ExternalDocumentSession> session;
    {
        auto sessions = state.sessions.lock();
        if (!sessions) {
            return;
        }
        const auto it = (*sessions)->find(session_id);
        // A second call for the same id ends here, with no path to erase.
        if (it == (*sessions)->end()) {
            return;
        }
        // Kept past the erase, because the path registry is keyed by path and only the session
        // knows which one is its own.
        session = std::move(it->second);
        (*sessions)->erase(it);
    }
    if (auto paths = state.windows_by_path.lock()) {
        (*paths)->erase(session->path.native());
    }
}

void stop_external_document_watchers(ExternalDocumentState& state) {
    std::map<std::string, std::shared_ptr<ExternalDocumentWatcher>> stopped;
    // The guard is a temporary that ends with this statement, so the watchers are destroyed, and
    // their threads joined, on return and outside the lock. Poison is ignored, or a poisoned
    // registry would leave threads raising events during shutdown.
    std::swap(stopped, *state.watchers.lock_ignoring_poison());
}

// The handlers hold `state` by reference, so it must outlive the table. Only the opening takes a
// URL; the other commands name their file by session id, so the path comes from the registry and
// not from the caller.
void register_external_document_commands(CommandTable& table, ExternalDocumentState& state) {
    table.add_async<OpenDocumentArgs>("open_external_document_window",
                                      [&state](CommandCall& call, const OpenDocumentArgs& args) {
                                          return open_external_document_window(call, state, args);
                                      });
    table.add_sync<SessionArgs>(
        "read_external_document",
        [&state](CommandCall&, const SessionArgs& args) -> Result<ExternalDocument> {
            const auto session = lookup_external_document_session(state, args.session_id);
            if (!session) {
                return tl::make_unexpected(session.error());
            }
            return load_external_document(args.session_id, session->path);
        });
    table.add_sync<SessionArgs>("external_document_exists",
                                [&state](CommandCall&, const SessionArgs& args) {
                                    return external_document_exists(state, args);
                                });
    table.add_sync<SaveDocumentArgs>("save_external_document",
                                     [&state](CommandCall&, const SaveDocumentArgs& args) {
                                         return save_external_document(state, args);
                                     });
    table.add_sync<SessionArgs>("reveal_external_document",
                                [&state](CommandCall& call, const SessionArgs& args) {
                                    return reveal_external_document(call, state, args);
                                });
    table.add_sync<SessionArgs>("watch_external_document",
                                [&state](CommandCall& call, const SessionArgs& args) {
                                    return watch_external_document(call, state, args);
                                });
    table.add_sync<SessionArgs>("unwatch_external_document",
                                [&state](CommandCall&, const SessionArgs& args) {
                                    return unwatch_external_document(state, args);
                                });
}

}  // namespace vellaris::windows
