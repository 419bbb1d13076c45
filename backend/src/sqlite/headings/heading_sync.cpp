// A sync in three parts: the walk, which lists the notes of a folder in the
// order the file system gives them and prunes excluded folders before
// listing them; the file work for one note (`prepare_note`), safe on any
// thread; and `commit_in_order`, which hands chunks of the walk to a bounded
// set of threads and commits their results in walk order on the caller's
// connection.

#include "sqlite/headings/heading_sync.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "markdown/notes/headings.hpp"
#include "sqlite/headings/heading_index.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::sqlite {
namespace {

constexpr std::string_view INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";
// Below this many notes the file work stays on the caller's thread.
constexpr std::size_t PARALLEL_THRESHOLD = 64;
constexpr std::size_t MIN_CHUNK = 16;
constexpr std::size_t MAX_CHUNK = 256;

// Where a note's canonical path lies. A regular file that a walk reached
// without following a link below a folder already known to be canonical is
// canonical itself, so walked notes skip the per-note canonicalisation.
enum class Containment { Unknown, Inside, Outside };

struct Candidate {
    std::string key;  ///< the note_path column
    std::filesystem::path file;
    Containment containment = Containment::Unknown;
};

struct Prepared {
    enum class Action { Nothing, Write, Remove, Fail };
    Action action = Action::Nothing;
    bool read = false;
    NoteStamp stamp;
    std::vector<markdown::NoteHeading> headings;
    Error error;
    std::exception_ptr exception;
};

Prepared failed(std::string message) {
    Prepared prepared;
    prepared.action = Prepared::Action::Fail;
    prepared.error = Error{std::move(message)};
    return prepared;
}

NoteStamp stamp_of(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0) {
        return {0, 0, static_cast<std::int64_t>(info.st_size)};
    }
    return {static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec),
            static_cast<std::int64_t>(info.st_size)};
}

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    const std::string& text = path.native();
    const std::string& base = root.native();
    if (base == "/") {
        return !text.empty() && text.front() == '/';
    }
    return text == base || (text.starts_with(base) && text[base.size()] == '/');
}

std::string_view last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file work for one note, following the steps of a note update up to
// the write; the committing thread does the rest.
Prepared prepare_note(const Candidate& note,
                      const std::filesystem::path& root,
                      const std::optional<NoteStamp>& stored) {
    Prepared prepared;
    if (!is_markdown_note_name(last_component(note.key))) {
        prepared.action = Prepared::Action::Remove;
        return prepared;
    }
    struct stat before {};
    if (!workspace::unusable_path_text(note.file).empty() ||
        ::stat(note.file.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        prepared.action = Prepared::Action::Remove;  // gone, or no regular file
        return prepared;
    }
    prepared.stamp = stamp_of(before);
    Containment containment = note.containment;
    if (containment == Containment::Unknown) {
        auto canonical = canonical_folder_path(note.file);
        if (!canonical) {
            return failed(canonical.error().message);
        }
        containment = lies_under(*canonical, root) ? Containment::Inside : Containment::Outside;
    }
    if (containment == Containment::Outside) {
        return failed(std::string(NOTE_PATH_OUTSIDE_TEXT));
    }
    if (stored && *stored == prepared.stamp) {
        return prepared;  // up to date: neither read nor parsed
    }
    auto contents = workspace::read_whole_file_with_metadata(note.file);
    if (!contents) {
        return failed(contents.error().message);
    }
    prepared.read = true;
    if (!is_valid_utf8(contents->bytes)) {
        return failed(std::string(INVALID_UTF8_TEXT));
    }
    struct stat after {};
    if (::stat(note.file.c_str(), &after) != 0) {
        return failed(os_error_text(errno));
    }
    if (stamp_of(after) != prepared.stamp) {
        return prepared;  // changed while read: a later refresh takes it
    }
    prepared.headings = markdown::extract_note_headings(contents->bytes);
    prepared.action = Prepared::Action::Write;
    return prepared;
}

class Committer {
public:
    Committer(NoteRowWriter& writer, SyncCounts& counts) : m_writer(writer), m_counts(counts) {}

    Result<void> apply(const Candidate& note, Prepared& prepared) {
        if (prepared.exception) {
            std::rethrow_exception(prepared.exception);
        }
        m_counts.notes_read += prepared.read ? 1 : 0;
        switch (prepared.action) {
        case Prepared::Action::Nothing:
            return {};
        case Prepared::Action::Remove:
            ++m_counts.notes_removed;
            return m_writer.remove(note.key);
        case Prepared::Action::Fail:
            return tl::make_unexpected(std::move(prepared.error));
        case Prepared::Action::Write:
            break;
        }
        auto written = m_writer.write(note.key, prepared.stamp, prepared.headings);
        if (written) {
            ++m_counts.notes_written;
            m_counts.rows_written += 1 + prepared.headings.size();
        }
        return written;
    }

private:
    NoteRowWriter& m_writer;
    SyncCounts& m_counts;
};

std::optional<NoteStamp> stored_stamp(const StoredStamps& stamps, const std::string& key) {
    const auto found = stamps.find(key);
    return found == stamps.end() ? std::nullopt : std::optional<NoteStamp>(found->second);
}

// Prepares the notes on up to one thread per core, many notes per task, and
// commits them in walk order. A failure stops the threads; what they read
// beyond it is dropped.
Result<void> commit_in_order(const std::vector<Candidate>& notes,
                             const std::filesystem::path& root,
                             const StoredStamps& stamps,
                             Committer& committer) {
    if (notes.size() < PARALLEL_THRESHOLD) {
        for (const Candidate& note : notes) {
            Prepared prepared = prepare_note(note, root, stored_stamp(stamps, note.key));
            auto applied = committer.apply(note, prepared);
            if (!applied) {
                return applied;
            }
        }
        return {};
    }
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t chunk = std::clamp(notes.size() / (cores * 8), MIN_CHUNK, MAX_CHUNK);
    const std::size_t chunks = (notes.size() + chunk - 1) / chunk;
    const std::size_t thread_count = std::min(cores, chunks);

    std::vector<Prepared> slots(notes.size());
    std::vector<char> chunk_ready(chunks, 0);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next_chunk{0};
    std::atomic<bool> stop{false};

    const auto work = [&] {
        for (;;) {
            const std::size_t index = next_chunk.fetch_add(1);
            if (index >= chunks || stop.load()) {
                return;
            }
            const std::size_t end = std::min(notes.size(), (index + 1) * chunk);
            for (std::size_t i = index * chunk; i < end && !stop.load(); ++i) {
                try {
                    slots[i] = prepare_note(notes[i], root, stored_stamp(stamps, notes[i].key));
                } catch (...) {
                    // Carried to the committing thread, which rethrows it in walk order.
                    slots[i].exception = std::current_exception();
                }
            }
            {
                const std::lock_guard lock(mutex);
                chunk_ready[index] = 1;
            }
            ready.notify_all();
        }
    };
    std::vector<std::jthread> threads;
    threads.reserve(thread_count);
    // Stops and joins the threads on every way out, an exception included.
    struct Stopper {
        std::atomic<bool>& stop;
        std::vector<std::jthread>& threads;
        ~Stopper() {
            stop.store(true);
            threads.clear();
        }
    } stopper{stop, threads};
    for (std::size_t i = 0; i < thread_count; ++i) {
        threads.emplace_back(work);
    }
    for (std::size_t index = 0; index < chunks; ++index) {
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return chunk_ready[index] != 0; });
        }
        const std::size_t end = std::min(notes.size(), (index + 1) * chunk);
        for (std::size_t i = index * chunk; i < end; ++i) {
            auto applied = committer.apply(notes[i], slots[i]);
            if (!applied) {
                return applied;
            }
            slots[i] = Prepared{};  // the headings are written; free them
        }
    }
    return {};
}

// One note named by a caller: its key is the caller's text, and where it
// leads is found by canonicalising it.
Result<void> update_one(Connection& connection,
                        Committer& committer,
                        const std::string& workspace_id,
                        const std::filesystem::path& root,
                        const std::string& note_path) {
    if (auto checked = check_note_path(note_path); !checked) {
        return checked;
    }
    auto stored = read_indexed_note_stamp(connection, workspace_id, note_path);
    if (!stored) {
        return tl::make_unexpected(stored.error());
    }
    const Candidate note{note_path, root / note_path, Containment::Unknown};
    Prepared prepared = prepare_note(note, root, *stored);
    return committer.apply(note, prepared);
}

// --- the walk ------------------------------------------------------------

struct Walk {
    std::vector<Candidate> notes;
    std::optional<Error> error;  ///< the walk stopped here, after `notes`
};

struct Listing {
    std::filesystem::path folder;
    std::string key;
    std::vector<std::pair<std::string, unsigned char>> entries;
    std::size_t next = 0;
};

Result<Listing> list_folder(std::filesystem::path folder, std::string key) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return fail(os_error_text(errno));
    }
    Listing listing{std::move(folder), std::move(key), {}, 0};
    for (;;) {
        errno = 0;
        const dirent* entry =
            ::readdir(directory);  // NOLINT(concurrency-mt-unsafe): one stream per thread
        if (entry == nullptr) {
            const int error = errno;
            ::closedir(directory);
            if (error != 0) {
                return fail(os_error_text(error));
            }
            return listing;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        listing.entries.emplace_back(name, entry->d_type);
    }
}

// Walks `folder` (whose key below the root is `key`) depth first, each
// folder's entries in the order the file system lists them; a folder the
// rules exclude is skipped before it is listed. Links are not followed.
Walk walk_notes(const std::filesystem::path& folder,
                const std::string& key,
                Containment containment) {
    Walk walk;
    if (!is_indexable_relative_path(key)) {
        return walk;
    }
    std::vector<Listing> stack;
    auto first = list_folder(folder, key);
    if (!first) {
        walk.error = first.error();
        return walk;
    }
    stack.push_back(std::move(*first));
    while (!stack.empty()) {
        Listing& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const auto& [name, type] = top.entries[top.next++];
        std::string entry_key = top.key.empty() ? name : top.key + "/" + name;
        std::filesystem::path entry_path = top.folder / name;
        unsigned char entry_type = type;
        if (entry_type == DT_UNKNOWN) {
            struct stat info {};
            if (::lstat(entry_path.c_str(), &info) != 0) {
                walk.error = Error{os_error_text(errno)};
                return walk;
            }
            entry_type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        if (!is_indexable_relative_path(entry_key)) {
            continue;
        }
        if (entry_type == DT_DIR) {
            auto listing = list_folder(std::move(entry_path), std::move(entry_key));
            if (!listing) {
                walk.error = listing.error();
                return walk;
            }
            stack.push_back(std::move(*listing));  // `top` is not used after this
        } else if (entry_type == DT_REG && is_markdown_note_name(name)) {
            walk.notes.push_back({std::move(entry_key), std::move(entry_path), containment});
        }
    }
    return walk;
}

// The key of a listed folder: its components without "." and empty pieces,
// as the walk's own keys are spelled.
std::string folder_key(std::string_view note_path) {
    std::string key;
    std::size_t start = 0;
    while (start <= note_path.size()) {
        const std::size_t end = std::min(note_path.find('/', start), note_path.size());
        const std::string_view piece = note_path.substr(start, end - start);
        if (!piece.empty() && piece != ".") {
            key += key.empty() ? "" : "/";
            key += piece;
        }
        start = end + 1;
    }
    return key;
}

Result<void> remove_under_prefix(Connection& connection,
                                 NoteRowWriter& writer,
                                 const std::string& workspace_id,
                                 std::string_view note_path,
                                 SyncCounts& counts) {
    while (!note_path.empty() && (note_path.back() == '/' || note_path.back() == '\\')) {
        note_path.remove_suffix(1);
    }
    // A range of the key, not the workspace's whole list: a batch names every
    // path it saw, and this runs once for each that is not a folder or a note.
    auto stored = read_indexed_note_paths(connection, workspace_id, std::string(note_path) + "/");
    if (!stored) {
        return tl::make_unexpected(stored.error());
    }
    for (const std::string& path : *stored) {
        ++counts.notes_removed;
        auto removed = writer.remove(path);
        if (!removed) {
            return removed;
        }
    }
    return {};
}

Result<void> sync_walk(Connection& connection,
                       const std::string& workspace_id,
                       const std::filesystem::path& root,
                       const std::string& key,
                       const Walk& walk,
                       Committer& committer) {
    // Every note the walk finds lies below the folder's key.
    auto stamps = read_indexed_note_stamps(connection, workspace_id, key.empty() ? "" : key + "/");
    if (!stamps) {
        return tl::make_unexpected(stamps.error());
    }
    auto committed = commit_in_order(walk.notes, root, *stamps, committer);
    if (!committed) {
        return committed;
    }
    if (walk.error) {
        return tl::make_unexpected(*walk.error);
    }
    return {};
}

Result<void> sync_listed_path(Connection& connection,
                              NoteRowWriter& writer,
                              Committer& committer,
                              const std::string& workspace_id,
                              const std::filesystem::path& root,
                              const std::string& note_path,
                              SyncCounts& counts) {
    if (auto checked = check_note_path(note_path); !checked) {
        return checked;
    }
    const std::filesystem::path folder = root / note_path;
    struct stat info {};
    if (workspace::unusable_path_text(folder).empty() && ::stat(folder.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        // The named folder may itself lead through a link: one
        // canonicalisation tells where every note below it lies.
        auto canonical = canonical_folder_path(folder);
        if (!canonical) {
            return tl::make_unexpected(canonical.error());
        }
        const Containment containment =
            lies_under(*canonical, root) ? Containment::Inside : Containment::Outside;
        const std::string key = folder_key(note_path);
        return sync_walk(
            connection, workspace_id, root, key, walk_notes(folder, key, containment), committer);
    }
    if (is_markdown_note_name(last_component(note_path))) {
        return update_one(connection, committer, workspace_id, root, note_path);
    }
    return remove_under_prefix(connection, writer, workspace_id, note_path, counts);
}

}  // namespace

Result<std::filesystem::path> canonical_folder_path(const std::filesystem::path& path) {
    if (auto text = workspace::unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return fail(os_error_text(errno));
    }
    std::filesystem::path out(resolved);
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    return out;
}

Result<void> update_note_headings(Connection& connection,
                                  const std::string& workspace_id,
                                  const std::filesystem::path& root,
                                  const std::string& note_path,
                                  SyncCounts* counts) {
    if (auto checked = check_note_path(note_path); !checked) {
        return checked;
    }
    SyncCounts ignored;
    auto writer = NoteRowWriter::prepare(connection, workspace_id);
    if (!writer) {
        return tl::make_unexpected(writer.error());
    }
    Committer committer(*writer, counts != nullptr ? *counts : ignored);
    return update_one(connection, committer, workspace_id, root, note_path);
}

Result<void> sync_workspace_heading_index(Connection& connection,
                                          const std::string& workspace_id,
                                          const std::filesystem::path& root,
                                          const std::optional<std::vector<std::string>>& note_paths,
                                          SyncCounts* counts) {
    SyncCounts ignored;
    SyncCounts& count = counts != nullptr ? *counts : ignored;
    auto writer = NoteRowWriter::prepare(connection, workspace_id);
    if (!writer) {
        return tl::make_unexpected(writer.error());
    }
    Committer committer(*writer, count);
    if (note_paths) {
        for (const std::string& note_path : *note_paths) {
            auto synced = sync_listed_path(
                connection, *writer, committer, workspace_id, root, note_path, count);
            if (!synced) {
                return synced;
            }
        }
        return {};
    }
    // The root is canonical and the walk follows no link: every note it
    // finds lies inside.
    const Walk walk = walk_notes(root, "", Containment::Inside);
    auto stamps = read_indexed_note_stamps(connection, workspace_id);
    if (!stamps) {
        return tl::make_unexpected(stamps.error());
    }
    auto committed = commit_in_order(walk.notes, root, *stamps, committer);
    if (!committed) {
        return committed;
    }
    if (walk.error) {
        return tl::make_unexpected(*walk.error);
    }
    // The stored keys were read before the walk's writes, which only ever
    // add keys the walk met: the stale ones are the same either way.
    std::unordered_set<std::string_view> seen;
    seen.reserve(walk.notes.size());
    for (const Candidate& note : walk.notes) {
        seen.insert(note.key);
    }
    for (const auto& [path, stamp] : *stamps) {
        if (!seen.contains(path)) {
            ++count.notes_removed;
            auto removed = writer->remove(path);
            if (!removed) {
                return removed;
            }
        }
    }
    return {};
}

}  // namespace vellaris::sqlite
