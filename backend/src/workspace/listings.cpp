/*
 * Produces two views of a workspace: a flat list of entries with timestamps, narrowed by options,
 * and the non-Markdown files for a display tree. Each view supplies a judge that decides, entry by
 * entry, what to keep and which folders to enter, and hands it to the common walk. Judges run on
 * several workers at once, so they may only read what they capture. Both begin with listed_entry
 * and then apply their own rules to the path relative to the workspace.
 */
#include "workspace/listings.hpp"

// The two listings share one walk. Reading folders is the slow part, so a
// bounded set of workers reads them in parallel, many folders each, and
// judges their entries; each folder's judged items and the folders it
// pushes are kept in a tree. The answer is then assembled from the tree in
// exactly the order of a one-folder-at-a-time walk with a stack: pop a
// folder, add its items, push its folders in order.

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "workspace/category.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/file_ops.hpp"
#include "workspace/path_guard.hpp"
#include "workspace/scan_workers.hpp"
#include "workspace/week_format.hpp"

namespace vellaris::workspace {
namespace {

// Identifies a folder whatever path or link led to it. The device is needed because inode numbers
// are unique only within one file system.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

/// One folder to read, with what its read gave.
template <class Item>
struct Node {
    std::string path;
    FolderId id;
    // Stays valid because parents own their children and the root outlives the walk.
    const Node* parent = nullptr;
    // Filled only by the worker that took this node from the queue, so it needs no lock.
    std::vector<Item> items;
    std::vector<std::unique_ptr<Node>> children;  ///< in the order they are pushed

    // The node itself counts, so a link to the folder it lies in is refused too. Only the chain of
    // parents is searched: a folder reached through two separate links is listed under both.
    bool has_ancestor(const FolderId& folder) const {
        for (const Node* node = this; node != nullptr; node = node->parent) {
            if (node->id == folder) {
                return true;
            }
        }
        return false;
    }
};

/// One entry of a folder being read.
struct EntryView {
    int folder;  ///< the open folder, for reads relative to it
    // Points into the listing's current record and is valid only until the next entry is read, so
    // a judge must copy what it keeps.
    const char* name;
    unsigned char type;  ///< the listing's type, DT_UNKNOWN when it gave none
    std::string full_path;
};

/// What a listing makes of one entry.
template <class Item>
struct Judgement {
    // Independent of push: an entry can be listed without being entered, or entered without being
    // listed.
    std::optional<Item> item;
    bool push = false;
};

bool is_skipped_name(std::string_view name) {
    return name == "config.json" || name == ".DS_Store" || name.starts_with("._");
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // Avoids a double separator when the folder is "/" or was given with a trailing slash.
    if (!out.ends_with('/')) {
        out += '/';
    }
    out += name;
    return out;
}

// Whether the entry is a folder or a link, from the listing when it says so.
// None when the type cannot be had.
std::optional<unsigned char> entry_type(const EntryView& entry) {
    if (entry.type != DT_UNKNOWN) {
        return entry.type;
    }
    // Links are not followed here, since callers must be able to tell a link from what it points
    // at.
    struct stat info {};
    if (::fstatat(entry.folder, entry.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        return DT_DIR;
    }
    // DT_REG stands for everything that is neither folder nor link; callers test for those two
    // types only.
    return S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
}

std::optional<FolderId> folder_id_at(int folder, const char* name) {
    // Follows links, so a link gets the identity of its target. That is what lets the ancestor
    // check notice a link leading back up.
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0) {
        return std::nullopt;
    }
    return FolderId{info.st_dev, info.st_ino};
}

// "a.tar.gz" gives "gz", "note." gives an empty extension, and "Makefile" and ".profile" give
// none. The name ".." needs its own test because its last dot is not at position 0.
std::optional<std::string_view> text_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

// Reads one folder: judges each entry in listing order and makes a child
// node for each folder to push (none for a folder that encloses itself).
template <class Item, class Judge>
void read_folder(Node<Item>& node, const Judge& judge) {
    DIR* stream = ::opendir(node.path.c_str());
    // A folder that cannot be opened stays in the tree without items or children, and the rest of
    // the walk goes on.
    if (stream == nullptr) {
        return;
    }
    // The stream's own descriptor serves the reads relative to the folder.
    const int folder = ::dirfd(stream);
    for (;;) {
        errno = 0;
        const dirent* entry =
            ::readdir(stream);  // NOLINT(concurrency-mt-unsafe): one stream per thread
        if (entry == nullptr) {
            break;  // the end, or a failed read: the rest of this folder is left
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        EntryView view{folder, entry->d_name, entry->d_type, join_path(node.path, name)};
        Judgement<Item> judged = judge(view);
        if (judged.item) {
            node.items.push_back(std::move(*judged.item));
        }
        // A path that is not UTF-8 is not entered, though the judge's item for it has already been
        // kept.
        if (judged.push && is_valid_utf8(view.full_path)) {
            const auto id = folder_id_at(folder, entry->d_name);
            // With a link in /ws/a that points to /ws, the identity equals the root's, so no child
            // is made. Without this test the walk would go round without end.
            if (id && !node.has_ancestor(*id)) {
                auto child = std::make_unique<Node<Item>>();
                child->path = std::move(view.full_path);
                child->id = *id;
                child->parent = &node;
                // Children are only attached here. The walk queues them once the whole folder has
                // been read, so no other worker sees a half-filled node.
                node.children.push_back(std::move(child));
            }
        }
    }
    ::closedir(stream);
}

template <class Item, class Judge>
std::vector<Item> walk(Runtime& runtime, const std::string& start, const Judge& judge) {
    Node<Item> root;
    root.path = start;
    if (unusable_path_text(start).empty()) {
        struct stat info {};
        if (::stat(start.c_str(), &info) != 0) {
            return {};
        }
        // The start needs its identity as well, or a link back to it would be entered once more.
        root.id = {info.st_dev, info.st_ino};
    } else {
        return {};
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Node<Item>*> queue{&root};
    // Number of workers reading a folder at the moment. An empty queue alone does not mean the
    // end, because a busy worker may still add folders.
    std::size_t busy = 0;
    run_scan_workers(runtime, scan_worker_count(), [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // Wakes for work or for the end. If the queue is still empty after the wait, nobody is
            // reading and no more folders can come.
            changed.wait(lock, [&] { return !queue.empty() || busy == 0; });
            if (queue.empty()) {
                return;
            }
            Node<Item>* node = queue.back();
            queue.pop_back();
            ++busy;
            // The lock is released while reading, or the workers would take turns at the slow
            // part. The popped node belongs to this worker alone.
            lock.unlock();
            read_folder(*node, judge);
            lock.lock();
            // The children are queued and busy is lowered under one lock. Otherwise another worker
            // could see an empty queue with nobody busy and leave too early.
            for (auto& child : node->children) {
                queue.push_back(child.get());
            }
            --busy;
            // Wakes all waiting workers, since several folders may have been added, or, at the
            // end, each of them has to return.
            changed.notify_all();
        }
    });

    std::vector<Item> out;
    // Uses the tree without a lock, which relies on run_scan_workers returning only after its
    // workers are done. The last folder pushed comes first: if the root pushes A then B, the order
    // is the root's items, B with everything below it, then A.
    std::vector<Node<Item>*> stack{&root};
    while (!stack.empty()) {
        Node<Item>* node = stack.back();
        stack.pop_back();
        std::move(node->items.begin(), node->items.end(), std::back_inserter(out));
        for (auto& child : node->children) {
            stack.push_back(child.get());
        }
    }
    return out;
}

// The text of each piece of a path, split at "/" with "." pieces after the
// first dropped, as a path parser splits it.
std::vector<std::string_view> path_pieces(std::string_view path) {
    // "/a//b/./c" gives "/", "a", "b", "c", while "./a" keeps its leading ".". The "/" piece keeps
    // absolute and relative paths apart, and ".." is left as it is.
    std::vector<std::string_view> pieces;
    if (path.starts_with('/')) {
        pieces.emplace_back("/");
    }
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && !(piece == "." && !pieces.empty())) {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

bool has_dot_component_outside_exceptions(const std::vector<std::string>& components) {
    const bool dotted = std::any_of(components.begin(), components.end(), [](const auto& c) {
        return !c.empty() && c.starts_with('.');
    });
    if (!dotted) {
        return false;
    }
    // Once a dotted component is found, the first component alone decides for most exceptions:
    // ".files/.x/a" is let through, "notes/.x/a" is not. Under ".vellaris" only the folder itself
    // and its "inbox" pass.
    const std::string& first = components.front();
    if (first == ".files" || first == ".templates" || first == ".attachments") {
        return false;
    }
    return !(first == ".vellaris" && (components.size() == 1 || components[1] == "inbox"));
}

std::string note_stem(std::string_view name) {
    // Strips the ending repeatedly, so "2024-05-01.md.md" also becomes "2024-05-01".
    while (name.ends_with(".md")) {
        name.remove_suffix(3);
    }
    return std::string(name);
}

// Carries an entry and its timestamps through the walk as one item, so they cannot get out of
// step.
struct FlatItem {
    FileEntry entry;
    FileTimestamps timestamps;
};

}  // namespace

ordered_json to_json(const DisplayTreeEntry& entry) {
    // The type and category are the same for each entry, and a missing extension is written as
    // null rather than left out.
    return {{"id", entry.id},
            {"name", entry.name},
            {"file_type", "file"},
            {"category", "notes"},
            {"extension", entry.extension ? ordered_json(*entry.extension) : ordered_json()}};
}

std::vector<std::string> relative_path_components(std::string_view path, std::string_view base) {
    std::vector<std::string_view> pieces = path_pieces(path);
    const std::vector<std::string_view> base_pieces = path_pieces(base);
    // Compares whole pieces, so "/ws2/a" is not taken to lie under "/ws". The size test must come
    // first, since std::equal would otherwise read past the shorter list. A path outside base
    // keeps all its pieces, the leading "/" included.
    if (base_pieces.size() <= pieces.size() &&
        std::equal(base_pieces.begin(), base_pieces.end(), pieces.begin())) {
        pieces.erase(pieces.begin(),
                     pieces.begin() + static_cast<std::ptrdiff_t>(base_pieces.size()));
    }
    std::vector<std::string> out;
    for (const std::string_view piece : pieces) {
        // Pieces that are not UTF-8 are dropped, so the result can have fewer components than the
        // path.
        if (is_valid_utf8(piece)) {
            out.emplace_back(piece);
        }
    }
    return out;
}

bool is_date_name(std::string_view stem) {
    if (stem.size() != 10 || stem[4] != '-' || stem[7] != '-') {
        return false;
    }
    std::array<int, 3> parts{};
    // Offset and length of year, month and day: "2024-02-29" is read as 2024, 2 and 29.
    const std::array<std::pair<std::size_t, std::size_t>, 3> spans{{{0, 4}, {5, 2}, {8, 2}}};
    for (std::size_t i = 0; i < spans.size(); ++i) {
        for (std::size_t k = 0; k < spans[i].second; ++k) {
            const char c = stem[spans[i].first + k];
            if (c < '0' || c > '9') {
                return false;
            }
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const int year = parts[0];
    const int month = parts[1];
    const int day = parts[2];
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // For 2024 February has 29 days, so "2024-02-30" is refused; 1900 is divisible by 100 but not
    // by 400, so "1900-02-29" is refused too.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = DAYS[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

bool is_week_name(std::string_view stem) {
    // Has to come before the loop below, which turns characters into digits without checking them.
    if (!is_week_format(stem)) {
        return false;
    }
    // The format fixes four digits before "-W" and weeks 1 to 53 after it.
    int year = 0;
    for (const char c : stem.substr(0, 4)) {
        year = year * 10 + (c - '0');
    }
    return year >= 1900 && year <= 2100;
}

/// An entry the listings consider: its type and, for a link, what the link
/// points at. None for an entry to pass over: one whose type or link target
/// cannot be read, a name that is not UTF-8 or one that is always skipped.
struct ListedEntry {
    unsigned char type = DT_UNKNOWN;
    // Set whenever type is DT_LNK, and only then; the display tree's judge dereferences it on that
    // ground.
    std::optional<FileMetadata> target;
};

std::optional<ListedEntry> listed_entry(const EntryView& view) {
    const auto type = entry_type(view);
    if (!type) {
        return std::nullopt;
    }
    ListedEntry listed{*type, std::nullopt};
    if (*type == DT_LNK) {
        auto read = read_file_metadata_at(view.folder, view.name);
        if (!read) {
            return std::nullopt;
        }
        listed.target = *read;
    }
    const std::string_view name = view.name;
    if (!is_valid_utf8(name) || is_skipped_name(name)) {
        return std::nullopt;
    }
    return listed;
}

FlatListing list_files_flat(Runtime& runtime, const FlatListingOptions& options) {
    const auto judge = [&options](const EntryView& view) -> Judgement<FlatItem> {
        const auto listed = listed_entry(view);
        if (!listed) {
            return {};
        }
        const auto& [type, target] = *listed;
        const std::string_view name = view.name;
        // Components are taken relative to base_dir, not to the folder being listed, so a listing
        // that starts inside a dotted folder is still judged by its place in the workspace.
        if (options.ignore_dot_folders &&
            has_dot_component_outside_exceptions(
                relative_path_components(view.full_path, options.base_dir))) {
            return {};
        }
        const std::string_view path_text =
            is_valid_utf8(view.full_path) ? std::string_view(view.full_path) : std::string_view();
        // A plain text comparison with the end of the full path: the suffix "b.md" also drops
        // "ab.md". An ignored folder is not entered either.
        for (const std::string& suffix : options.ignored_suffixes) {
            if (path_text.ends_with(suffix)) {
                return {};
            }
        }
        const bool is_folder = type == DT_DIR || (target && target->is_directory);
        // A link to a file is neither folder nor plain file here. It skips the extension and
        // date-name rules below and is listed as "file".
        const bool is_plain_file = type != DT_DIR && type != DT_LNK;
        if (is_plain_file) {
            const auto extension = text_extension(name);
            // A file without an extension is looked up as the empty string, so it is listed only
            // if the allowed extensions contain that. The comparison is case-sensitive.
            const std::string_view wanted =
                extension && is_valid_utf8(*extension) ? *extension : std::string_view();
            if (std::find(options.allowed_extensions.begin(),
                          options.allowed_extensions.end(),
                          wanted) == options.allowed_extensions.end()) {
                return {};
            }
        }
        // For a link the target's metadata has already been read, so it is reused.
        auto metadata =
            target ? Result<FileMetadata>(*target) : read_file_metadata_at(view.folder, view.name);
        if (!metadata) {
            return {};
        }
        auto id = strip_workspace_prefix_text(view.full_path, options.base_dir);
        if (!id) {
            return {};
        }
        std::string category = detect_note_category(view.full_path, options.base_dir);
        // In these two categories a plain file must be named after a real week or day: a daily
        // "2024-02-30.md" is left out. Folders and links are exempt.
        if (is_plain_file && ((category == "weekly" && !is_week_name(note_stem(name))) ||
                              (category == "daily" && !is_date_name(note_stem(name))))) {
            return {};
        }
        // Without recursion folders are left out of the list altogether, not merely left
        // unentered.
        if (is_folder && !options.recursive) {
            return {};
        }
        Judgement<FlatItem> out;
        out.push = is_folder;
        out.item = FlatItem{
            FileEntry{
                *id, std::string(name), is_folder ? "directory" : "file", std::move(category)},
            file_timestamps(*id, *metadata)};
        return out;
    };
    FlatListing listing;
    // Both lists grow together, so the same index in entries and timestamps refers to the same
    // file.
    for (FlatItem& item : walk<FlatItem>(runtime, options.dir, judge)) {
        listing.entries.push_back(std::move(item.entry));
        listing.timestamps.push_back(std::move(item.timestamps));
    }
    return listing;
}

std::vector<DisplayTreeEntry> list_display_tree_files(Runtime& runtime,
                                                      const std::string& workspace_path) {
    const auto judge = [&workspace_path](const EntryView& view) -> Judgement<DisplayTreeEntry> {
        const auto listed = listed_entry(view);
        if (!listed) {
            return {};
        }
        const auto& [type, target] = *listed;
        const std::string_view name = view.name;
        const std::vector<std::string> components =
            relative_path_components(view.full_path, workspace_path);
        // The lookup of the first component below needs at least one to exist.
        if (components.empty()) {
            return {};
        }
        static constexpr std::array<std::string_view, 6> TOP_FOLDERS{
            ".git", "Daily", ".files", ".vellaris", ".templates", ".attachments"};
        static constexpr std::array<std::string_view, 5> COMPONENTS{
            ".git", "trash", ".trash", ".obsidian", "node_modules"};
        // These names count only at the top: "Daily/a.pdf" is left out but "Projects/Daily/a.pdf"
        // stays. The other list applies at any depth, and both match files as well as folders.
        if (std::find(TOP_FOLDERS.begin(), TOP_FOLDERS.end(), components.front()) !=
            TOP_FOLDERS.end()) {
            return {};
        }
        for (const std::string& component : components) {
            if (std::find(COMPONENTS.begin(), COMPONENTS.end(), component) != COMPONENTS.end()) {
                return {};
            }
        }
        // Folders and links never become items. Their files appear through the walk, and a link to
        // a single file is dropped.
        if (type == DT_DIR || type == DT_LNK) {
            Judgement<DisplayTreeEntry> out;
            out.push = type == DT_DIR || target->is_directory;
            return out;
        }
        std::optional<std::string> extension;
        if (const auto raw = text_extension(name); raw && is_valid_utf8(*raw)) {
            // Lowercased before the test, so "NOTE.MD" is also left out as a note. "photo.PNG" is
            // reported with extension "png" while its name keeps its case.
            extension = text::to_lowercase(*raw);
            if (*extension == "md") {
                return {};
            }
        }
        auto id = strip_workspace_prefix_text(view.full_path, workspace_path);
        if (!id) {
            return {};
        }
        Judgement<DisplayTreeEntry> out;
        out.item = DisplayTreeEntry{std::move(*id), std::string(name), std::move(extension)};
        return out;
    };
    return walk<DisplayTreeEntry>(runtime, workspace_path, judge);
}

}  // namespace vellaris::workspace
