#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "markdown/notes/content_stats.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/search/note_walk.hpp"
#include "sqlite/search/workers.hpp"

namespace vellaris::sqlite::search {

inline constexpr std::string_view NOTE_CHANGED_TEXT = "Note changed while indexing content";

Result<FileStamp> read_file_stamp(const std::string& path);

/// What a changed note gives the index: read, decoded and measured, ready
/// to be written.
struct PreparedDocument {
    FileStamp stamp;  ///< taken before the read
    std::string body;
    std::string frontmatter;
    markdown::ContentStats stats;
};

/// Reads the note when its stamp differs from `stored`; nothing when it is
/// current. Fails with NOTE_CHANGED_TEXT when the file changes while read.
/// Touches no database, so it runs on any thread.
Result<std::optional<PreparedDocument>>
read_document_if_changed(const std::string& file_path, const std::optional<FileStamp>& stored);

/// Where a workspace folder's documents are kept: the caller's identifier
/// and the folder's canonical path as text.
struct IndexKey {
    std::string workspace_id;
    std::string root;
};

/// The canonical path of `folder` as text (characters it cannot hold as
/// U+FFFD); the system's error text when the folder cannot be resolved.
Result<std::string> canonical_root(std::string_view folder);

/// Writes (inserts or replaces) one document row inside the caller's transaction.
Result<void> write_document(Connection& connection,
                            const IndexKey& key,
                            std::string_view path,
                            const PreparedDocument& document);

/// Refreshes one document inside the caller's transaction: true when the
/// row was written, false when the stored stamp was current.
Result<bool> index_document_if_changed(Connection& connection,
                                       const IndexKey& key,
                                       std::string_view path,
                                       const std::string& file_path,
                                       const std::optional<FileStamp>& stored);

/// A note a synchronisation selected, in walk order: its path relative to the
/// folder and the row of search_documents that held its text when the
/// synchronisation committed.
struct SyncCandidate {
    std::string path;
    std::int64_t row = 0;
};

/// What a synchronisation did, for the tests and benchmarks that count it.
struct SyncCounts {
    std::uint64_t notes_read = 0;
    std::uint64_t rows_written = 0;
    std::uint64_t rows_deleted = 0;
    std::uint64_t candidates = 0;
};

/// Decides from a note's path relative to the folder whether a
/// synchronisation refreshes it and makes it a candidate.
using NoteSelection = std::function<bool(std::string_view relative)>;

/// Brings the stored documents of `folder` in line with its notes in one
/// immediate transaction: changed selected notes are re-read (on the
/// workers, written here in walk order) and vanished ones deleted; the
/// selected notes are given to `candidates`, when asked for, in walk order.
/// The first failure in walk order rolls everything back.
Result<SyncCounts> sync_search_index(Connection& connection,
                                     SearchWorkers& workers,
                                     const std::string& workspace_id,
                                     std::string_view folder,
                                     const NoteSelection& select,
                                     std::vector<SyncCandidate>* candidates = nullptr);

}  // namespace vellaris::sqlite::search
