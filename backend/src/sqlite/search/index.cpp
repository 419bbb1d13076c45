/*
 * Brings the stored search documents of one workspace and root in line with the note files. The
 * calling thread loads the stored stamps, walks the folder and hands the notes in chunks to
 * workers, which compare stamps and read and parse what changed. Only the calling thread uses the
 * connection: it writes finished chunks in walk order, then deletes documents the walk did not
 * meet. All of this runs inside one transaction, begun deferred and repeated once with an
 * immediate one if a write was refused for the lock. Workers and writer share the chunks, whose
 * `done` flag passes them from one to the other.
 */
#include "sqlite/search/index.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "markdown/notes/extraction.hpp"
#include "sqlite/search/note_walk.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::sqlite::search {
namespace {

// DO UPDATE changes the row in place and so keeps its rowid, which the candidate list hands out; a
// REPLACE would give the row a new one. The placeholders ?1 to ?12 follow the argument order in
// write_document.
constexpr std::string_view UPSERT_SQL =
    "INSERT INTO search_documents(workspace_id,root,path,modified_secs,modified_nanos,byte_size,"
    "body,word_count,char_count,line_count,reading_time_secs,frontmatter)\n"
    "        VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)\n"
    "        ON CONFLICT(workspace_id,root,path) DO UPDATE SET\n"
    "        modified_secs=excluded.modified_secs,\n"
    "        modified_nanos=excluded.modified_nanos,\n"
    "        byte_size=excluded.byte_size,\n"
    "        body=excluded.body,\n"
    "        word_count=excluded.word_count,\n"
    "        char_count=excluded.char_count,\n"
    "        line_count=excluded.line_count,\n"
    "        reading_time_secs=excluded.reading_time_secs,\n"
    "        frontmatter=excluded.frontmatter";

// Notes per worker task: enough that a task is worth its hand-over.
constexpr std::size_t NOTES_PER_TASK = 64;

// Used for the texts that serve as index keys. Files are still opened by their undecoded path,
// since a name with invalid bytes would not be found by its decoded form.
std::string lossy(std::string text) {
    return decode_utf8_lossy(std::move(text));
}

// Two selected notes whose paths read the same once decoded: the index keys
// documents by that text, so the synchronisation refuses them with the text
// the candidate list's unique key always gave.
constexpr std::string_view DUPLICATE_CANDIDATE_TEXT =
    "UNIQUE constraint failed: search_candidates.path";

/// A stored document as the synchronisation found it: its stamp, its row,
/// and its place among the flags that mark it seen.
struct StoredRow {
    FileStamp stamp;
    std::int64_t row = 0;
    // Numbered 0, 1, 2 and so on in load order, so it indexes the `seen` and `chosen` vectors
    // directly.
    std::size_t slot = 0;
};

using StoredRows = std::unordered_map<std::string, StoredRow>;

// What a worker found out about one note. `changed` stays empty for a note that is not selected,
// is current by its stamp, or failed to read. `stored` points into the map of stored rows, which
// must stay unchanged while outcomes exist.
struct NoteOutcome {
    std::string relative;
    bool selected = false;
    const StoredRow* stored = nullptr;  // the document kept under this path, if any
    std::optional<PreparedDocument> changed;
};

// Owned by one thread at a time: the walking thread fills `notes`, the worker takes over at
// submission, and the writer may read `outcomes` and `error` only once `done` is set or the batch
// has been waited for. The atomic makes the type immovable.
struct SyncChunk {
    std::vector<WalkedNote> notes;
    std::vector<NoteOutcome> outcomes;
    std::optional<Error> error;  // the first failure of the chunk; later notes untouched
    std::atomic<bool> done{false};
};

// On a worker: the outcome of each note of the chunk, up to its first failure.
void read_chunk(SyncChunk& chunk,
                const StoredRows& stored,
                const NoteSelection& select,
                std::atomic<std::size_t>& first_failed,
                std::size_t chunk_index) {
    // Only later chunks are skipped; an earlier one must still run because it may hold a failure
    // that comes first in walk order. The empty outcomes of a skipped chunk are never taken for a
    // finished one, as the writer stops at the failed chunk before it. A stale value read here
    // costs only needless work, so relaxed order is enough.
    if (chunk_index > first_failed.load(std::memory_order_relaxed)) {
        // An earlier chunk already decided the outcome.
        chunk.done.store(true, std::memory_order_release);
        return;
    }
    for (WalkedNote& note : chunk.notes) {
        NoteOutcome outcome;
        outcome.relative = lossy(std::move(note.relative));
        // Runs on several workers at once, so the selection must allow concurrent calls. It is
        // given the decoded path, the same text the index uses as key.
        outcome.selected = select(outcome.relative);
        if (const auto found = stored.find(outcome.relative); found != stored.end()) {
            outcome.stored = &found->second;
        }
        if (outcome.selected) {
            if (outcome.stored != nullptr && note.stamp && *note.stamp == outcome.stored->stamp) {
                // Current by the stamp read while listing: nothing to read.
                chunk.outcomes.push_back(std::move(outcome));
                continue;
            }
            // Reached when the listing gave no stamp or one that differs. The function takes a
            // fresh stamp and compares again, so an empty answer is still possible for a stored
            // document; without a stored stamp the file is always read.
            auto document = read_document_if_changed(
                note.path,
                outcome.stored == nullptr ? std::nullopt
                                          : std::optional<FileStamp>(outcome.stored->stamp));
            if (!document) {
                chunk.error = document.error();
                // Lowers first_failed to the smallest failed index. If it holds 7 and chunk 3
                // fails, it becomes 3; if chunk 9 fails after that, 9 < 3 is false and it stays. A
                // failed exchange reloads `seen`, so the loop checks again against the newer
                // value.
                std::size_t seen = first_failed.load();
                while (chunk_index < seen &&
                       !first_failed.compare_exchange_weak(seen, chunk_index)) {
                }
                // The failed note is kept as the last outcome, which is how the writer knows at
                // which note the error belongs.
                chunk.outcomes.push_back(std::move(outcome));
                break;
            }
            outcome.changed = std::move(*document);
        }
        // Notes that are not selected are recorded as well, so the writer can see that their files
        // still exist.
        chunk.outcomes.push_back(std::move(outcome));
    }
    // Swapping with an empty vector releases the memory, which clear() would keep. It has to come
    // before `done` is set, because the chunk belongs to the writer afterwards.
    std::vector<WalkedNote>().swap(chunk.notes);
    // The release store pairs with the acquire load in write_finished and makes the outcomes and
    // the error visible to the writer.
    chunk.done.store(true, std::memory_order_release);
}

}  // namespace

// stat follows symbolic links, so the stamp is that of the target file. A time that stamp_of
// cannot express is an error here, not a missing stamp.
Result<FileStamp> read_file_stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    auto stamp = stamp_of(info);
    if (!stamp) {
        return fail("System time before the Unix epoch");
    }
    return *stamp;
}

// There are three answers: an error, an empty optional when the stamp equals the stored one, or
// the freshly read document. The stamp is taken before and after the read. If they differ, the
// note changed meanwhile and the call fails; otherwise an old body could be stored under a stamp
// that makes it look current.
Result<std::optional<PreparedDocument>>
read_document_if_changed(const std::string& file_path, const std::optional<FileStamp>& stored) {
    auto before = read_file_stamp(file_path);
    if (!before) {
        return tl::make_unexpected(before.error());
    }
    if (stored && *stored == *before) {
        return std::optional<PreparedDocument>();
    }
    auto bytes = workspace::read_whole_file(file_path);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    auto after = read_file_stamp(file_path);
    if (!after) {
        return tl::make_unexpected(after.error());
    }
    if (*after != *before) {
        return fail(std::string(NOTE_CHANGED_TEXT));
    }
    PreparedDocument document;
    // The first stamp equals the second at this point, so either one describes the bytes that were
    // read.
    document.stamp = *before;
    document.body = decode_utf8_lossy(std::move(*bytes));
    // The stored body keeps the front matter, while the statistics count only the text after it.
    // The split is used up before `document` is moved out below.
    const markdown::FrontmatterSplit split = markdown::split_frontmatter(document.body);
    if (split.frontmatter) {
        document.frontmatter = std::string(*split.frontmatter);
    }
    document.stats = markdown::compute_content_stats(split.body);
    return std::optional<PreparedDocument>(std::move(document));
}

// Resolves links, so two spellings of the same folder lead to the same index root. The view is
// copied first because realpath needs a terminated string. It fails when the folder does not
// exist.
Result<std::string> canonical_root(std::string_view folder) {
    const std::string text(folder);
    char* resolved = ::realpath(text.c_str(), nullptr);
    if (resolved == nullptr) {
        return fail(os_error_text(errno));
    }
    std::string out(resolved);
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    return lossy(std::move(out));
}

// The arguments must stay in the order of ?1 to ?12 in UPSERT_SQL. Counts are cast to signed
// 64-bit, the integer type SQLite stores.
Result<void> write_document(Connection& connection,
                            const IndexKey& key,
                            std::string_view path,
                            const PreparedDocument& document) {
    return connection.run(UPSERT_SQL,
                          key.workspace_id,
                          key.root,
                          path,
                          document.stamp.modified_secs,
                          document.stamp.modified_nanos,
                          document.stamp.byte_size,
                          document.body,
                          static_cast<std::int64_t>(document.stats.word_count),
                          static_cast<std::int64_t>(document.stats.char_count),
                          static_cast<std::int64_t>(document.stats.line_count),
                          static_cast<std::int64_t>(document.stats.reading_time_secs),
                          document.frontmatter);
}

// Handles a single note: false means the stamp matched and nothing was written, true that the row
// was inserted or updated. `path` is the key in the index and `file_path` the file to read. It
// begins no transaction of its own.
Result<bool> index_document_if_changed(Connection& connection,
                                       const IndexKey& key,
                                       std::string_view path,
                                       const std::string& file_path,
                                       const std::optional<FileStamp>& stored) {
    auto document = read_document_if_changed(file_path, stored);
    if (!document) {
        return tl::make_unexpected(document.error());
    }
    if (!*document) {
        return false;
    }
    if (auto written = write_document(connection, key, path, **document); !written) {
        return tl::make_unexpected(written.error());
    }
    return true;
}

// Selected notes are appended to `candidates`, when given, in walk order with the rowid of their
// document. The list is cleared first, and after a failure it may hold only part of the notes, so
// it counts only on success.
Result<SyncCounts> sync_search_index(Connection& connection,
                                     SearchWorkers& workers,
                                     const std::string& workspace_id,
                                     std::string_view folder,
                                     const NoteSelection& select,
                                     std::vector<SyncCandidate>* candidates) {
    auto root = canonical_root(folder);
    if (!root) {
        return tl::make_unexpected(root.error());
    }
    const IndexKey key{workspace_id, std::move(*root)};
    // A write refused because another connection holds the write lock, or
    // committed after this read began: the deferred attempt then starts over
    // holding the lock from the start.
    bool lock_refused = false;
    const auto note_refusal = [&] {
        // Masking keeps the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, which
        // is SQLITE_BUSY. This must be called right after the failed statement, because the next
        // call on the connection can replace the code.
        lock_refused =
            lock_refused || (sqlite3_extended_errcode(connection.handle()) & 0xff) == SQLITE_BUSY;
    };
    const auto attempt = [&](Begin begin) {
        if (candidates != nullptr) {
            // A second attempt walks everything again and would otherwise list the notes of the
            // first one twice.
            candidates->clear();
        }
        return in_transaction(connection, begin, [&]() -> Result<SyncCounts> {
            // The folders are listed (and the notes' stamps read) on the workers
            // while this thread reads the stored stamps.
            NoteTree tree(folder, &workers, Stamps::Read);
            // Filled completely before the first task is submitted and not changed after that, so
            // workers can look up rows without a lock and keep pointers to them.
            StoredRows stored;
            {
                // The surrounding braces end this statement once its rows are copied, before the
                // same connection starts to write the table.
                auto rows = connection.query(
                    "SELECT path,modified_secs,modified_nanos,byte_size,rowid FROM "
                    "search_documents WHERE workspace_id=?1 AND root=?2",
                    key.workspace_id,
                    key.root);
                if (!rows) {
                    return tl::make_unexpected(rows.error());
                }
                for (;;) {
                    auto more = rows->step();
                    if (!more) {
                        return tl::make_unexpected(more.error());
                    }
                    if (!*more) {
                        break;
                    }
                    auto path = rows->text(0);
                    auto secs = rows->integer(1);
                    auto nanos = rows->integer(2);
                    auto size = rows->integer(3);
                    auto row = rows->integer(4);
                    // Reports the first unreadable column in column order.
                    for (const Error* error : {path ? nullptr : &path.error(),
                                               secs ? nullptr : &secs.error(),
                                               nanos ? nullptr : &nanos.error(),
                                               size ? nullptr : &size.error(),
                                               row ? nullptr : &row.error()}) {
                        if (error != nullptr) {
                            return fail(error->message);
                        }
                    }
                    // Taken before the insertion, so the first row gets slot 0. Paths are unique
                    // within a workspace and root, so each row adds one entry and the slots have
                    // no gaps.
                    const std::size_t slot = stored.size();
                    stored.emplace(std::move(*path), StoredRow{{*secs, *nanos, *size}, *row, slot});
                }
            }
            SyncCounts counts;
            // Per stored document: whether the walk met it, and whether it is a
            // candidate already; new paths that are candidates are kept apart.
            std::vector<char> seen(stored.size(), 0);
            std::vector<char> chosen(stored.size(), 0);
            std::unordered_set<std::string> new_candidates;
            // Writes one finished chunk's outcomes, in walk order.
            const auto write_chunk = [&](SyncChunk& chunk) -> Result<void> {
                for (std::size_t i = 0; i < chunk.outcomes.size(); ++i) {
                    NoteOutcome& outcome = chunk.outcomes[i];
                    // The last outcome of a failed chunk is the failed note itself, so the error
                    // is returned before that note can pass for an unchanged one. Notes ahead of
                    // it are handled first, and a failure among them wins.
                    if (chunk.error && i + 1 == chunk.outcomes.size()) {
                        return tl::make_unexpected(*chunk.error);
                    }
                    // Marked before the selection is checked: a note that exists but is not
                    // selected keeps its stored document instead of being deleted below.
                    if (outcome.stored != nullptr) {
                        seen[outcome.stored->slot] = 1;
                    }
                    if (!outcome.selected) {
                        continue;
                    }
                    // The 0 does not survive for a new note. It had no stored stamp to match, so
                    // `changed` is set and the rowid is taken after the insert.
                    std::int64_t row = outcome.stored != nullptr ? outcome.stored->row : 0;
                    if (outcome.changed) {
                        ++counts.notes_read;
                        if (auto written =
                                write_document(connection, key, outcome.relative, *outcome.changed);
                            !written) {
                            note_refusal();
                            return tl::make_unexpected(written.error());
                        }
                        ++counts.rows_written;
                        // Only an insert sets the last rowid; after an upsert that updated, it
                        // would still belong to some earlier insert.
                        if (outcome.stored == nullptr) {
                            // A new row (an existing one is updated in place and keeps its row).
                            row = sqlite3_last_insert_rowid(connection.handle());
                        }
                    }
                    // exchange returns the old flag and sets it to 1, so the first note on a slot
                    // sees 0 and is fresh, and a second one sees 1 and is refused. New paths have
                    // no slot and rely on the set's insert instead.
                    const bool fresh = outcome.stored != nullptr
                                           ? std::exchange(chosen[outcome.stored->slot], 1) == 0
                                           : new_candidates.insert(outcome.relative).second;
                    if (!fresh) {
                        return fail(std::string(DUPLICATE_CANDIDATE_TEXT));
                    }
                    if (candidates != nullptr) {
                        candidates->push_back({std::move(outcome.relative), row});
                    }
                    ++counts.candidates;
                }
                if (chunk.error) {
                    return tl::make_unexpected(*chunk.error);
                }
                // Frees the note bodies as soon as they are written, so a large first sync does
                // not hold them all until the end.
                std::vector<NoteOutcome>().swap(chunk.outcomes);
                return {};
            };

            // The walk hands the notes to the workers chunk by chunk as it finds
            // them; they stat (and, when changed, read) them while this thread
            // goes on walking and writes the finished chunks in walk order.
            std::deque<SyncChunk> chunks;
            std::size_t written = 0;
            // SIZE_MAX stands for no failure yet: no chunk index is greater, so none is skipped.
            std::atomic<std::size_t> first_failed{SIZE_MAX};
            std::optional<Error> failure;
            // Declared after the chunks, the stored rows and first_failed, so it is destroyed
            // before them; its tasks refer to all three.
            TaskBatch batch(workers);
            // Writes from the front and stops at the first unfinished chunk. With chunks 0 and 2
            // done but not 1, only 0 is written, and 2 waits its turn. Passing true ignores the
            // flags and is valid only after the batch has been waited for.
            const auto write_finished = [&](bool everything) {
                while (!failure && written < chunks.size() &&
                       (everything || chunks[written].done.load(std::memory_order_acquire))) {
                    if (auto done = write_chunk(chunks[written]); !done) {
                        failure = done.error();
                    }
                    ++written;
                }
            };
            const auto submit = [&]() {
                SyncChunk& chunk = chunks.back();
                const std::size_t chunk_index = chunks.size() - 1;
                // The index is captured by value because `chunks` goes on growing; the reference
                // captures stay valid until batch.wait() returns.
                batch.submit([&chunk, &stored, &select, &first_failed, chunk_index] {
                    read_chunk(chunk, stored, select, first_failed, chunk_index);
                });
            };
            // A full chunk is submitted when the next note arrives. With 150 notes, chunks of 64
            // and 64 go out during the walk and the last 22 after it. Finished chunks are written
            // in between, and returning false ends the walk once one of those writes failed.
            auto walked = tree.walk(WalkErrors::Stop, [&](WalkedNote&& note) {
                if (chunks.empty() || chunks.back().notes.size() >= NOTES_PER_TASK) {
                    if (!chunks.empty()) {
                        submit();
                        write_finished(false);
                    }
                    chunks.emplace_back();
                }
                chunks.back().notes.push_back(std::move(note));
                return !failure;
            });
            // The last chunk, full or not, is still open here. It is dropped when the sync has
            // already failed.
            if (!chunks.empty() && !failure && walked) {
                submit();
            }
            // Every later return depends on this wait, since running tasks still use the local
            // variables above.
            if (!batch.wait()) {
                return fail("Search index update was cancelled");
            }
            // Checked before the deletions: after a broken-off walk, notes it did not reach would
            // look as if their files were gone.
            if (!walked) {
                return tl::make_unexpected(walked.error());
            }
            write_finished(true);
            if (failure) {
                return tl::make_unexpected(*failure);
            }
            // Reached only when the walk completed and every chunk was written, so an unset flag
            // means that no file was found for this document.
            for (const auto& [path, kept] : stored) {
                if (seen[kept.slot] == 0) {
                    if (auto deleted = connection.run("DELETE FROM search_documents WHERE "
                                                      "workspace_id=?1 AND root=?2 AND path=?3",
                                                      key.workspace_id,
                                                      key.root,
                                                      path);
                        !deleted) {
                        note_refusal();
                        return tl::make_unexpected(deleted.error());
                    }
                    ++counts.rows_deleted;
                }
            }
            return counts;
        });
    };
    // Most syncs change nothing: read first, so those never take the write
    // lock, which every other writer of the database would have to wait for
    // through the whole walk.
    auto synced = attempt(Begin::Deferred);
    // Repeats the whole attempt, not just the refused write, because another connection may have
    // changed the stored rows meanwhile. Other errors are returned as they are, and there is no
    // third attempt.
    if (!synced && lock_refused) {
        synced = attempt(Begin::Immediate);
    }
    return synced;
}

}  // namespace vellaris::sqlite::search
