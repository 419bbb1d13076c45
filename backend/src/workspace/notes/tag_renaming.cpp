/*
 * Renames a tag across the Markdown notes of a folder tree, using scan workers in two passes.
 * walk_markdown_files reads folders in parallel into a tree and flattens it to a path list whose
 * order does not depend on thread timing. rename_tag then lets workers claim chunks of that list
 * and run rewrite_note_tags on each note, every worker writing only to the outcome slots of its
 * own indices. The outcomes are merged in list order once the workers are done. Notes are written
 * one at a time with no rollback, so a failed command can leave other notes already renamed.
 */
#include "workspace/notes/tag_renaming.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "markdown/notes/tag_rename.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/file_ops.hpp"
#include "workspace/path_guard.hpp"
#include "workspace/raw_read.hpp"
#include "workspace/scan_workers.hpp"

namespace vellaris::workspace {
namespace {

// Notes claimed per step of the shared counter. A larger value means fewer atomic operations but a
// less even spread of work at the end.
constexpr std::size_t CHUNK = 16;

/// One folder of the walk: its entries in listing order, each a note or a
/// folder walked in its place.
struct WalkNode {
    std::string path;
    struct Entry {
        std::string note;                  ///< empty for a folder
        std::unique_ptr<WalkNode> folder;  ///< null for a note
    };
    // The walk queue holds raw pointers to child nodes. Each child is a separate heap object, so
    // its address survives growth of this vector.
    std::vector<Entry> entries;
};

// The match is case-sensitive and a leading dot does not start an extension: "a.md" is a note,
// "a.MD" and ".md" are not.
bool is_markdown_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// Fills one node with its direct children and touches no other node, so workers can run it on
// different nodes without a lock. A folder that cannot be opened stays empty and does not fail the
// walk.
void read_walk_folder(WalkNode& node, bool is_top) {
    DIR* stream = ::opendir(node.path.c_str());
    if (stream == nullptr) {
        return;
    }
    for (;;) {
        const dirent* entry =
            ::readdir(stream);  // NOLINT(concurrency-mt-unsafe): one stream per thread
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (is_top && (name == ".files" || name == ".attachments")) {
            continue;
        }
        unsigned char type = entry->d_type;
        const std::string path = node.path + (node.path.ends_with('/') ? "" : "/") + entry->d_name;
        // Some file systems leave d_type unknown. lstat describes a link itself and not its
        // target, so links are still recognised and left out; an entry that has vanished since the
        // listing is skipped.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) {
                continue;
            }
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            auto child = std::make_unique<WalkNode>();
            child->path = path;
            node.entries.push_back({{}, std::move(child)});
        } else if (type != DT_LNK && is_markdown_name(name)) {
            node.entries.push_back({path, nullptr});
        }
    }
    ::closedir(stream);
}

void collect(const WalkNode& node, std::vector<std::string>& out) {
    for (const auto& entry : node.entries) {
        if (entry.folder) {
            collect(*entry.folder, out);
        } else {
            out.push_back(entry.note);
        }
    }
}

// Rewrites a note in place, as a note save does, so the watcher reports an
// ordinary change.
Result<void> write_in_place(const std::string& path, std::string_view text) {
    // O_NOFOLLOW makes the open fail if the note has been replaced by a link since the walk.
    // Without O_TRUNC, opening alone leaves the old text intact.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        return fail(os_error_text(errno));
    }
    // A file renamed over the note meanwhile would take the rewrite unseen.
    if (auto written = overwrite_named_in_place(fd.get(), path, text); !written) {
        return written;
    }
    // The result of closing is passed on because some file systems, network ones above all, report
    // a failed write only then.
    return fd.close();
}

// Unchanged comes first in the variant, so a default-built outcome slot reads as a note that was
// not rewritten. The string alternative carries an error text.
struct Unchanged {};
using Outcome = std::variant<Unchanged, NoteRows, std::string>;

// `walk_id` is null for a path that is not valid UTF-8: its id could only be
// a lossy decoding, which may name another file, so the note is never
// rewritten and only reported when it would have changed.
Outcome rewrite_note_tags(const std::string& path,
                          const std::string* walk_id,
                          const markdown::TagRenaming& renaming,
                          const std::filesystem::path& root,
                          const std::vector<std::string>& custom_extensions) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return fmt::format("Failed to read file: {}", bytes.error().message);
    }
    // Tested before decoding, which moves the bytes away and replaces invalid sequences, after
    // which the difference could no longer be seen.
    const bool valid = is_valid_utf8(*bytes);
    SplitFile split = split_file_frontmatter(decode_utf8_lossy(std::move(*bytes)));
    const std::optional<std::string> body = markdown::rename_body_tags(split.body, renaming);
    std::optional<std::string> frontmatter;
    if (split.frontmatter) {
        frontmatter = markdown::rename_frontmatter_tags(*split.frontmatter, renaming);
    }
    // Leaving here keeps an unaffected note from being opened for writing, and limits the messages
    // below to notes that would have changed.
    if (!body && !frontmatter) {
        return Unchanged{};
    }
    if (walk_id == nullptr) {
        std::fprintf(stderr,
                     "[vellaris] rename_tag left %s unchanged: its path is not valid UTF-8\n",
                     path.c_str());
        return Unchanged{};
    }
    if (!valid) {
        // Writing it back would put U+FFFD in place of every byte of a legacy encoding.
        std::fprintf(stderr,
                     "[vellaris] rename_tag left %s unchanged: it is not valid UTF-8\n",
                     path.c_str());
        return Unchanged{};
    }
    // The file is composed anew from both parts, so frontmatter without a change must be passed on
    // too, or the block would be lost. The view points into `frontmatter` or `split`, which both
    // outlive the write.
    std::optional<std::string_view> new_frontmatter;
    if (frontmatter) {
        new_frontmatter = *frontmatter;
    } else if (split.frontmatter) {
        new_frontmatter = *split.frontmatter;
    }
    const std::string text =
        markdown::compose_note_text(new_frontmatter, body ? std::string_view(*body) : split.body);
    if (auto written = write_in_place(path, text); !written) {
        return fmt::format("Failed to write file: {}", written.error().message);
    }
    // Entry and content are read again after the write, so the returned rows describe the file as
    // it now is on disk and not the state before the rename.
    auto described = read_file_entry(path, root);
    if (!described) {
        return fmt::format("Failed to get file metadata: {}", described.error().message);
    }
    auto reread = read_and_split_file_now(path);
    if (!reread) {
        return fmt::format("Failed to read changed file: {}", reread.error().message);
    }
    return to_rows(note_record_set(*walk_id,
                                   described->first,
                                   std::move(described->second),
                                   std::move(*reread),
                                   custom_extensions));
}

}  // namespace

ordered_json to_json(const TagRenameResult& result) {
    return {{"metadata", result.records.metadata},
            {"frontmatter", result.records.frontmatter},
            {"timestamps", result.records.timestamps},
            {"content_stats", result.records.stats},
            {"changed_file_ids", result.changed_file_ids}};
}

std::vector<std::string> walk_markdown_files(Runtime& runtime, const std::string& base_dir) {
    WalkNode root;
    root.path = base_dir;
    if (!unusable_path_text(base_dir).empty()) {
        return {};
    }
    std::mutex mutex;
    std::condition_variable changed;
    // `mutex` guards the queue and `busy`. The queue starts with the root, because a worker that
    // found it empty with `busy` at 0 would take the walk as finished.
    std::deque<WalkNode*> queue{&root};
    std::size_t busy = 0;
    run_scan_workers(runtime, scan_worker_count(), [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // An empty queue alone does not end the walk: a worker still reading a folder may add
            // subfolders. Only an empty queue with nobody busy lets a worker leave.
            changed.wait(lock, [&] { return !queue.empty() || busy == 0; });
            if (queue.empty()) {
                return;
            }
            WalkNode* node = queue.back();
            queue.pop_back();
            // Raised under the same lock as the pop, so no worker can see an empty queue and a
            // zero count while this folder is still unread. The slow read then runs unlocked.
            ++busy;
            lock.unlock();
            read_walk_folder(*node, node == &root);
            lock.lock();
            for (auto& entry : node->entries) {
                if (entry.folder) {
                    queue.push_back(entry.folder.get());
                }
            }
            --busy;
            // Wakes all waiters, since several folders may have been queued, or the walk may be
            // over and every sleeping worker has to notice it and return.
            changed.notify_all();
        }
    });
    std::vector<std::string> out;
    collect(root, out);
    return out;
}

Result<TagRenameResult> rename_tag(Runtime& runtime, const TagRenameArgs& args) {
    markdown::TagRenaming renaming{markdown::normalize_tag(args.old_tag),
                                   markdown::normalize_tag(args.new_tag),
                                   args.include_children};
    for (const std::string* tag : {&renaming.old_tag, &renaming.new_tag}) {
        if (auto error = markdown::tag_name_error(*tag)) {
            return fail(std::move(*error));
        }
    }
    TagRenameResult result;
    // Compared after normalising, so two spellings of the same tag end here with an empty result,
    // before any folder is read.
    if (renaming.old_tag == renaming.new_tag) {
        return result;
    }
    const std::filesystem::path root(args.base_dir);
    const std::vector<std::string> paths = walk_markdown_files(runtime, args.base_dir);
    // Sized in full beforehand, so workers can fill `outcomes` by index without moving it.
    // Neighbouring entries of vector<bool> share storage, so `listed` is completed before the
    // workers start and only read by them.
    std::vector<std::string> walk_ids(paths.size());
    std::vector<Outcome> outcomes(paths.size());
    std::vector<bool> listed(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A path that yields no id keeps `listed` false. Its note is still examined, but
        // rewrite_note_tags gets a null `walk_id` and does not write it.
        auto id = strip_workspace_prefix(paths[i], root);
        if (id) {
            std::replace(id->begin(), id->end(), '\\', '/');
            walk_ids[i] = std::move(*id);
            listed[i] = true;
        }
    }
    std::atomic<std::size_t> next{0};
    // Rounds up to one worker per chunk at most: 33 notes allow (33 + 15) / 16 = 3 workers, and no
    // notes allow 0.
    const std::size_t workers = std::min(scan_worker_count(), (paths.size() + CHUNK - 1) / CHUNK);
    const bool complete = run_scan_workers(runtime, workers, [&] {
        for (;;) {
            // Each fetch_add hands out a different range. With 20 notes, start 0 covers 0 to 15,
            // start 16 is clipped to 16 to 19, and start 32 ends the worker.
            const std::size_t start = next.fetch_add(CHUNK);
            if (start >= paths.size()) {
                return;
            }
            for (std::size_t i = start; i < std::min(start + CHUNK, paths.size()); ++i) {
                outcomes[i] = rewrite_note_tags(paths[i],
                                                listed[i] ? &walk_ids[i] : nullptr,
                                                renaming,
                                                root,
                                                args.custom_extensions);
            }
        }
    });
    // Slots that were never reached look like Unchanged, so an incomplete run has to be an error
    // and must not be merged.
    if (!complete) {
        return fail("Task join error: task was cancelled");
    }
    // Going by index keeps `records` and `changed_file_ids` in the same order and reports the
    // earliest failing note in the list, not the first to fail in time.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (auto* rows = std::get_if<NoteRows>(&outcomes[i])) {
            result.records.append(std::move(*rows));
            result.changed_file_ids.push_back(walk_ids[i]);
        } else if (auto* error = std::get_if<std::string>(&outcomes[i])) {
            return fail(std::move(*error));
        }
    }
    return result;
}

}  // namespace vellaris::workspace
