#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "lib/result.hpp"
#include "sqlite/search/workers.hpp"

namespace vellaris::sqlite::search {

/// A note file's modification time and size, read through links: a stored
/// document is current only when all three equal the file's.
struct FileStamp {
    std::int64_t modified_secs = 0;
    std::int64_t modified_nanos = 0;
    std::int64_t byte_size = 0;

    bool operator==(const FileStamp&) const = default;
};

/// One note that a walk found: its path (the folder as given, then the rest)
/// and that rest alone, the path relative to the folder.
struct WalkedNote {
    std::string path;
    std::string relative;
    /// Read while listing, when asked for and readable; a note whose time
    /// lies before 1970 has none.
    std::optional<FileStamp> stamp;
};

enum class WalkErrors {
    Stop,  ///< the first error ends the walk and is its answer
    Skip,  ///< errors are passed over without a word
};

enum class Stamps { Skip, Read };

struct Folder;

/// The folders below one folder, listed once: on the workers in parallel
/// when there are some (then the caller, which must not be one of them, may
/// do other work meanwhile), else right away on the calling thread.
class NoteTree {
public:
    NoteTree(std::string_view folder, SearchWorkers* workers, Stamps stamps);
    ~NoteTree();
    NoteTree(const NoteTree&) = delete;
    NoteTree& operator=(const NoteTree&) = delete;

    /// Walks the tree depth first in the order the system listed each folder
    /// (no sorting, a folder before its contents), links followed with loop
    /// detection, nothing skipped by name, and calls `visit` for every regular
    /// file (after links) whose name ends in ".md" exactly. The walk stops
    /// early, without an error, when `visit` answers false. Once only.
    Result<void> walk(WalkErrors errors, const std::function<bool(WalkedNote&&)>& visit);

private:
    class Lister;
    std::string m_root;
    int m_root_error = 0;
    bool m_root_is_folder = false;
    bool m_root_is_file = false;
    std::unique_ptr<Folder> m_tree;
    std::unique_ptr<Lister> m_lister;
};

/// Lists and walks `folder` at once (see NoteTree).
Result<void> walk_notes(std::string_view folder,
                        WalkErrors errors,
                        const std::function<bool(WalkedNote&&)>& visit,
                        SearchWorkers* workers = nullptr);

/// Every note below `folder` in walk order; the first walk error fails it.
Result<std::vector<WalkedNote>> list_markdown_files(std::string_view folder,
                                                    SearchWorkers* workers = nullptr);

/// Whether a file name counts as a note's: valid UTF-8 ending in ".md".
bool is_note_name(std::string_view name);

/// The stamp of a file's metadata; none for a time before 1970.
std::optional<FileStamp> stamp_of(const struct stat& info);

}  // namespace vellaris::sqlite::search
