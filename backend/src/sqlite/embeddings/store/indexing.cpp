// Indexing notes for semantic search. Per note: read the file, record the
// document in one transaction, then (outside any transaction) remove the
// rows of a content no longer used, and, when the content's vectors are
// missing or incomplete, chunk, embed and store it in a second transaction.
// A call that stops early leaves the failing note's document without
// complete vectors, which the next call finds incomplete and embeds again.

#include "sqlite/embeddings/store/indexing.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lib/diagnostics.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "sqlite/embeddings/engine/tokenizer.hpp"
#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/embeddings/store/chunking.hpp"
#include "sqlite/embeddings/store/maintenance.hpp"
#include "sqlite/embeddings/store/schema.hpp"
#include "sqlite/embeddings/store/stale_files.hpp"
#include "sqlite/sha256.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

// This bounds the error lines written to the diagnostics only; the result of the call still
// carries each recorded error.
constexpr std::size_t ERROR_LINES = 3;
constexpr std::string_view INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

// Puts the failing step in front of the cause's message and keeps the rest of the wording as it
// came.
tl::unexpected<Error> failed(std::string_view what, const Error& error) {
    return fail(fmt::format("{}: {}", what, error.message));
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The last named component of a path, as a path parser sees it: empty
/// pieces and "." are skipped.
std::string_view last_component(std::string_view path) {
    // The result is a view into `path` and is empty when the path names nothing. ".." does count
    // as a piece here, so `is_markdown_path` handles it itself.
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash, `find` gives npos and the minimum turns it into the end of the
        // path. The next start is then past the size, which ends the loop. "a/b/./" yields "b".
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") {
            last = piece;
        }
        start = end + 1;
    }
    return last;
}

/// Rolls back whatever transaction is still open when a step is left.
class RollbackOnExit {
public:
    explicit RollbackOnExit(Connection& connection) : m_connection(connection) {}
    // A copy would roll back at its own end, while the transaction is still in use by the
    // original's scope.
    RollbackOnExit(const RollbackOnExit&) = delete;
    RollbackOnExit& operator=(const RollbackOnExit&) = delete;
    // After a successful COMMIT nothing is open and this changes nothing. On each early return
    // after BEGIN, a failed COMMIT included, it ends the transaction, so that the connection can
    // begin another one.
    ~RollbackOnExit() { m_connection.rollback_if_open(); }

private:
    Connection& m_connection;
};

// The counters overlap and do not add up to the number of requested ids: a short note counts as
// skipped and as indexed, and a missing one counts as missing and as an error.
struct Counters {
    std::uint64_t indexed = 0;
    std::uint64_t chunks = 0;
    std::uint64_t skipped_short = 0;
    std::uint64_t non_md = 0;
    std::uint64_t missing = 0;
    std::uint64_t errors = 0;
    std::uint64_t characters = 0;
};

/// What one note brings from its file.
struct NoteFile {
    // Times are Unix seconds. `created_at` stays empty when the file system gives no usable birth
    // time, and `read_at` becomes the creation time of the content row.
    std::int64_t modified_at = 0;
    std::optional<std::int64_t> created_at;
    std::string text;
    std::int64_t read_at = 0;
    // The hash is taken over the text and is the key of the content, its chunks and its vectors.
    // Notes with the same text in a workspace therefore share those rows.
    std::string hash;
    std::string title;
};

// Answers whether another active note in the workspace still uses the content; the note itself is
// excluded by its path. `index_note` asks this before it deletes a content, since the rows are
// shared by hash and deleting them would strip the other note too.
Result<bool> count_other_hash_users(Connection& connection,
                                    std::string_view workspace_id,
                                    std::string_view hash,
                                    std::string_view note_id) {
    auto statement = connection.query("SELECT COUNT(*) FROM embedding_documents WHERE workspace_id "
                                      "= ? AND hash = ? AND path != ? AND active = 1",
                                      workspace_id,
                                      hash,
                                      note_id);
    if (!statement) {
        return failed("Failed to count hash usage", statement.error());
    }
    auto count = statement->first_row([](Statement& row) { return row.integer(0); });
    if (!count) {
        return failed("Failed to count hash usage", count.error());
    }
    return count->value_or(0) > 0;
}

// Runs a counting query with its values in placeholder order and reads the first column of its
// first row. `what` heads the message of either failure, and a missing value counts as 0.
template <class... Values>
Result<std::int64_t> count_rows(Connection& connection,
                                std::string_view sql,
                                std::string_view what,
                                const Values&... values) {
    auto statement = connection.query(sql, values...);
    if (!statement) {
        return failed(what, statement.error());
    }
    auto count = statement->first_row([](Statement& row) { return row.integer(0); });
    if (!count) {
        return failed(what, count.error());
    }
    return count->value_or(0);
}

/// The check and the making of the vector table as one step: two calls on a
/// fresh store would otherwise both find no table and the second one's
/// CREATE fail, or one drop the vectors the other had just stored.
Result<void> ensure_vector_table_alone(Connection& connection, std::uint64_t dimension) {
    // IMMEDIATE takes SQLite's write lock at once, before the check for the table. A deferred
    // transaction would take it only at its first write, leaving room for another connection
    // between the check and the making.
    if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
        return failed("Failed to create vectors table", begun.error());
    }
    const RollbackOnExit rollback(connection);
    TRY_VOID(ensure_vector_table(connection, dimension));
    if (auto committed = connection.execute("COMMIT"); !committed) {
        return failed("Failed to create vectors table", committed.error());
    }
    return {};
}

// Removes the chunks first and then the content row. It opens no transaction of its own, so a
// failure of the second step leaves the chunks deleted. Call it only after
// `count_other_hash_users` has answered false for the hash.
Result<void>
delete_content(Connection& connection, std::string_view workspace_id, std::string_view hash) {
    TRY_VOID(delete_hash_chunks(connection, workspace_id, hash));
    if (auto deleted =
            connection.run("DELETE FROM embedding_content WHERE workspace_id = ? AND hash = ?",
                           workspace_id,
                           hash);
        !deleted) {
        return failed("Failed to delete old content", deleted.error());
    }
    return {};
}

/// Runs a prepared statement once with `values` and makes it ready again.
template <class... Values>
Result<void> run_again(Statement& statement, std::string_view what, const Values&... values) {
    // A failed bind skips the run, but the reset below happens either way, so that the next round
    // of a loop can bind again.
    auto done = statement.bind_all(values...);
    if (done) {
        done = statement.run();
    }
    statement.reset();
    if (!done) {
        return failed(what, done.error());
    }
    return {};
}

Result<Statement> prepare(Connection& connection, std::string_view sql, std::string_view what) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return failed(what, statement.error());
    }
    return statement;
}

// Works through the notes of one request, each by way of `index_note`. Failures go two ways: a
// file that cannot be read is recorded in `m_errors` and the run goes on, while a database or
// engine failure is returned and ends the whole call. The connection, request, engine and
// tokenizer are borrowed and must outlive it.
class Indexer {
public:
    Indexer(Connection& connection,
            const IndexEmbeddingsRequest& request,
            Locked<EmbeddingEngineState>& engine,
            const ChunkTokenizer* tokenizer)
        : m_connection(connection), m_request(request), m_engine(engine), m_tokenizer(tokenizer) {}

    Result<void> index_note(const std::string& id);

    const Counters& counters() const { return m_counters; }
    // Not const, so that `index_documents` can move the list into its result at the end.
    std::vector<EmbeddingFileError>& errors() { return m_errors; }

private:
    /// The note's file, or none after recording why it could not be read.
    std::optional<NoteFile> read_note(const std::string& id, const std::filesystem::path& path);
    // The only place that touches either, so the counter and the list stay in step.
    void add_error(const std::string& id, std::string error) {
        ++m_counters.errors;
        m_errors.push_back(EmbeddingFileError{id, std::move(error)});
    }
    /// The document transaction; answers the hash the note had before.
    Result<std::optional<std::string>> record_document(const std::string& id, const NoteFile& note);
    Result<void> embed(const std::string& id, const NoteFile& note);
    Result<std::vector<std::vector<float>>> embed_chunks(const std::vector<MarkdownChunk>& chunks);
    Result<void> store_chunks(const std::string& id,
                              const NoteFile& note,
                              const std::vector<MarkdownChunk>& chunks,
                              const std::vector<std::vector<float>>& vectors,
                              std::int64_t embedded_at);

    Connection& m_connection;
    const IndexEmbeddingsRequest& m_request;
    Locked<EmbeddingEngineState>& m_engine;
    // Null when no tokenizer could be built, in which case chunks are cut by characters.
    const ChunkTokenizer* m_tokenizer;
    Counters m_counters;
    std::vector<EmbeddingFileError> m_errors;
};

std::optional<NoteFile> Indexer::read_note(const std::string& id,
                                           const std::filesystem::path& path) {
    // Ids come from outside: one that leaves the workspace by its spelling is
    // never read. Links inside the workspace are still followed.
    auto stamps = workspace::check_workspace_id_spelling(id).and_then(
        [&] { return workspace::read_file_stamps(path); });
    if (!stamps) {
        // This also counts an id refused for its spelling, because that check and the reading of
        // the stamps end in the same failure.
        ++m_counters.missing;
        add_error(id, fmt::format("Failed to read file metadata: {}", stamps.error().message));
        return std::nullopt;
    }
    NoteFile note;
    // A time before 1970 comes out negative and is replaced by the current time.
    note.modified_at = stamps->modified_seconds < 0 ? now_seconds() : stamps->modified_seconds;
    // A missing or negative birth time leaves the field empty. An update then keeps the stored
    // creation time, and an insert falls back to the modification time.
    if (stamps->birth_seconds && *stamps->birth_seconds >= 0) {
        note.created_at = *stamps->birth_seconds;
    }
    auto text = workspace::read_whole_file(path);
    // Text that is not valid UTF-8 is turned into a failed read, so both cases share the error
    // path below and such text never reaches the hash, the chunker or the database.
    if (text && !is_valid_utf8(*text)) {
        text = fail(std::string(INVALID_UTF8_TEXT));
    }
    if (!text) {
        add_error(id, fmt::format("Failed to read file: {}", text.error().message));
        return std::nullopt;
    }
    note.text = std::move(*text);
    note.read_at = now_seconds();
    // The text has to be in place before this, since both the hash and the title are taken from
    // `note.text`.
    note.hash = sha256_hex(note.text);
    note.title = extract_title(note.text, last_component(path.native()));
    return note;
}

Result<std::optional<std::string>> Indexer::record_document(const std::string& id,
                                                            const NoteFile& note) {
    const std::string& workspace = m_request.workspace_id;
    if (auto begun = m_connection.execute("BEGIN DEFERRED"); !begun) {
        return failed("Failed to start transaction", begun.error());
    }
    const RollbackOnExit rollback(m_connection);
    // A text that is already stored, by this note or by another one, keeps its row and its first
    // creation time: equal hashes mean equal texts, so nothing needs rewriting.
    if (auto inserted = m_connection.run("INSERT OR IGNORE INTO embedding_content (workspace_id, "
                                         "hash, doc, created_at) VALUES (?, ?, ?, ?)",
                                         workspace,
                                         note.hash,
                                         note.text,
                                         note.read_at);
        !inserted) {
        return failed("Failed to insert content", inserted.error());
    }
    // This must be read before the writes below, which replace the hash. It chooses between the
    // three cases and is also the answer that `index_note` needs to find the content left behind.
    auto select = m_connection.query("SELECT hash FROM embedding_documents WHERE workspace_id = ? "
                                     "AND path = ? AND active = 1",
                                     workspace,
                                     id);
    if (!select) {
        return failed("Failed to read existing document", select.error());
    }
    auto stored = select->first_row([](Statement& row) { return row.text(0); });
    if (!stored) {
        return failed("Failed to read existing document", stored.error());
    }
    Result<void> written;
    // Each case names itself here, so the single check after them can report any of the three.
    std::string_view what;
    // No active row for this path means a new document. Without a birth time it takes the
    // modification time as its creation time.
    if (!*stored) {
        what = "Failed to insert document";
        written = m_connection.run("INSERT INTO embedding_documents (workspace_id, path, title, "
                                   "hash, created_at, modified_at, active) VALUES (?, ?, ?, ?, ?, "
                                   "?, 1)",
                                   workspace,
                                   id,
                                   note.title,
                                   note.hash,
                                   note.created_at.value_or(note.modified_at),
                                   note.modified_at);
    } else if (**stored == note.hash) {
        // Without a creation time the stored one is kept.
        what = "Failed to touch document";
        written = note.created_at
                      ? m_connection.run("UPDATE embedding_documents SET title = ?, created_at = "
                                         "?, modified_at = ?, active = 1 WHERE workspace_id = ? "
                                         "AND path = ?",
                                         note.title,
                                         *note.created_at,
                                         note.modified_at,
                                         workspace,
                                         id)
                      : m_connection.run("UPDATE embedding_documents SET title = ?, modified_at = "
                                         "?, active = 1 WHERE workspace_id = ? AND path = ?",
                                         note.title,
                                         note.modified_at,
                                         workspace,
                                         id);
    } else {
        // The row now points to the new text. The content under the old hash stays for the moment;
        // `index_note` removes it after this transaction if no other note uses it.
        what = "Failed to update document";
        written = note.created_at
                      ? m_connection.run("UPDATE embedding_documents SET title = ?, hash = ?, "
                                         "created_at = ?, modified_at = ?, active = 1 WHERE "
                                         "workspace_id = ? AND path = ?",
                                         note.title,
                                         note.hash,
                                         *note.created_at,
                                         note.modified_at,
                                         workspace,
                                         id)
                      : m_connection.run("UPDATE embedding_documents SET title = ?, hash = ?, "
                                         "modified_at = ?, active = 1 WHERE workspace_id = ? AND "
                                         "path = ?",
                                         note.title,
                                         note.hash,
                                         note.modified_at,
                                         workspace,
                                         id);
    }
    if (!written) {
        return failed(what, written.error());
    }
    // An error left by an earlier attempt is cleared together with the document's new state,
    // before this attempt embeds anything.
    if (auto reset = m_connection.run("UPDATE embedding_documents SET embedding_error = NULL WHERE "
                                      "workspace_id = ? AND path = ?",
                                      workspace,
                                      id);
        !reset) {
        return failed("Failed to reset embedding error", reset.error());
    }
    if (auto committed = m_connection.execute("COMMIT"); !committed) {
        return failed("Failed to commit document update", committed.error());
    }
    // Empty for a new document, equal to `note.hash` when the text is unchanged, and otherwise the
    // hash of the content that was replaced.
    return std::move(*stored);
}

Result<void> Indexer::index_note(const std::string& id) {
    const std::filesystem::path path = std::filesystem::path(m_request.workspace_path) / id;
    // Tested first, so other files are only counted: they are neither read nor recorded, and they
    // are not reported as errors.
    if (!is_markdown_path(path.native())) {
        ++m_counters.non_md;
        return {};
    }
    std::optional<NoteFile> note = read_note(id, path);
    // `read_note` has already recorded the reason, so success is returned and the run goes on with
    // the next note.
    if (!note) {
        return {};
    }
    // This is committed on its own, so the document is recorded even if the embedding below fails.
    const std::optional<std::string> stored = TRY(record_document(id, *note));
    const std::string& workspace = m_request.workspace_id;
    // True only when the path was known with a different text. A new note has no earlier content
    // to remove, and an unchanged one must not lose its own.
    const bool replaced = stored && *stored != note->hash;
    // A note with too little text keeps its document row but gets no chunks. Its previous content
    // goes if nothing else uses it, and chunks stored under the present hash are removed too, so
    // that it cannot turn up through them in a search.
    if (!has_embeddable_text(note->text)) {
        if (replaced && !TRY(count_other_hash_users(m_connection, workspace, *stored, id))) {
            TRY_VOID(delete_content(m_connection, workspace, *stored));
        }
        TRY_VOID(delete_hash_chunks(m_connection, workspace, note->hash));
        ++m_counters.skipped_short;
        ++m_counters.indexed;
        return {};
    }
    // The completeness check runs only for a known, unchanged note. A new note goes on to
    // embedding even when its text is already stored for another one, as does an unchanged note
    // whose rows were left incomplete or belong to another model.
    if (stored && !replaced &&
        TRY(has_complete_embeddings(m_connection, workspace, note->hash, m_request.model_name))) {
        ++m_counters.indexed;
        return {};
    }
    // The old content can go before the new one is embedded, because the document row no longer
    // refers to it.
    if (replaced && !TRY(count_other_hash_users(m_connection, workspace, *stored, id))) {
        TRY_VOID(delete_content(m_connection, workspace, *stored));
    }
    return embed(id, *note);
}

// Cuts the text, computes all the vectors, and only then writes. No transaction is open during the
// slow work of the model, so other connections can write in the meantime.
Result<void> Indexer::embed(const std::string& id, const NoteFile& note) {
    const std::vector<MarkdownChunk> chunks = chunk_markdown(note.text, m_tokenizer);
    m_counters.chunks += chunks.size();
    std::uint64_t characters = 0;
    for (const MarkdownChunk& chunk : chunks) {
        characters += character_count(chunk.text);
    }
    // Taken once before the model runs, so all chunks of the note carry the same time, that of the
    // start and not of the end.
    const std::int64_t embedded_at = now_seconds();
    const std::vector<std::vector<float>> vectors = TRY(embed_chunks(chunks));
    // The width of the vector table is known only from a finished vector. The table has to be
    // committed before `store_chunks`, which prepares statements on it outside its own
    // transaction.
    if (!vectors.empty()) {
        TRY_VOID(ensure_vector_table_alone(m_connection, vectors.front().size()));
    }
    TRY_VOID(store_chunks(id, note, chunks, vectors, embedded_at));
    // Reached only after the commit in `store_chunks`, so a note counts as indexed once its rows
    // are really there.
    ++m_counters.indexed;
    m_counters.characters += characters;
    return {};
}

Result<std::vector<std::vector<float>>>
Indexer::embed_chunks(const std::vector<MarkdownChunk>& chunks) {
    // The batch size follows the average chunk length in bytes. Ten chunks with 6000 bytes in all
    // average 600 and go in batches of 64, so here in a single one.
    std::size_t total_bytes = 0;
    for (const MarkdownChunk& chunk : chunks) {
        total_bytes += chunk.text.size();
    }
    const std::size_t batch = embedding_batch_size(total_bytes, chunks.size());
    std::vector<std::vector<float>> vectors;
    vectors.reserve(chunks.size());
    std::vector<std::string> texts;
    // The last batch may be shorter: 130 chunks with a batch of 128 make one of 128 and one of 2.
    // The batch size is at least 16, so the loop always advances.
    for (std::size_t first = 0; first < chunks.size(); first += batch) {
        texts.clear();
        for (std::size_t i = first; i < std::min(chunks.size(), first + batch); ++i) {
            texts.push_back(chunks[i].text);
        }
        // Held for this batch only: searches may take turns between batches.
        auto engine = m_engine.lock();
        if (!engine) {
            return failed("Failed to lock embedding engine", engine.error());
        }
        // False marks these texts as stored passages, where a search passes true for its query.
        auto embedded = embed_texts(**engine, texts, false);
        if (!embedded) {
            return failed("Failed to generate embeddings", embedded.error());
        }
        // Batches are appended in chunk order, so a vector has the index of its chunk.
        // `store_chunks` pairs them by that index alone.
        std::move(embedded->begin(), embedded->end(), std::back_inserter(vectors));
    }
    return vectors;
}

Result<void> Indexer::store_chunks(const std::string& id,
                                   const NoteFile& note,
                                   const std::vector<MarkdownChunk>& chunks,
                                   const std::vector<std::vector<float>>& vectors,
                                   std::int64_t embedded_at) {
    const std::string& workspace = m_request.workspace_id;
    // Prepared before the transaction begins: preparing may read the schema
    // and the virtual tables' own tables, and a deferred transaction that has
    // read cannot wait for the write lock, it fails at once while another
    // call writes.
    auto chunk_insert = TRY(prepare(m_connection,
                                    "INSERT OR REPLACE INTO embedding_content_chunks "
                                    "(workspace_id, hash, seq, pos, heading, text) VALUES (?, ?, "
                                    "?, ?, ?, ?)",
                                    "Failed to prepare chunk insert"));
    auto vector_insert = TRY(prepare(m_connection,
                                     "INSERT OR REPLACE INTO embedding_content_vectors "
                                     "(workspace_id, hash, seq, pos, model, chunker_version, "
                                     "embedding_dim, embedded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                     "Failed to prepare vector insert"));
    auto fts_insert = TRY(prepare(m_connection,
                                  "INSERT INTO embedding_chunks_fts (workspace_id, hash, seq, "
                                  "filepath, title, heading, body) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                  "Failed to prepare chunk fts insert"));
    // vec0 refuses INSERT OR REPLACE for an id it holds, which a concurrent
    // call indexing the same text could have written: delete, then insert.
    auto vec_delete = TRY(prepare(m_connection,
                                  "DELETE FROM embedding_vectors_vec WHERE embedding_id = ?",
                                  "Failed to prepare vectors_vec insert"));
    auto vec_insert = TRY(prepare(m_connection,
                                  "INSERT INTO embedding_vectors_vec (embedding_id, "
                                  "workspace_id, embedding) VALUES (?, ?, ?)",
                                  "Failed to prepare vectors_vec insert"));
    if (auto begun = m_connection.execute("BEGIN DEFERRED"); !begun) {
        // The prepared statements above are simply released on this path; the rollback guard is
        // made only once there is a transaction to end.
        return failed("Failed to start insert transaction", begun.error());
    }
    const RollbackOnExit rollback(m_connection);
    // Whatever is stored for this content, by this note or another with the
    // same text, is made anew in this one transaction: removed outside it, a
    // call indexing the same text at the same time would add its full-text
    // rows beside ours.
    TRY_VOID(delete_hash_chunks(m_connection, workspace, note.hash));
    // The shorter list sets the count, so neither is read past its end.
    const std::size_t count = std::min(chunks.size(), vectors.size());
    for (std::size_t index = 0; index < count; ++index) {
        const MarkdownChunk& chunk = chunks[index];
        // The seq is the chunk's place in the note, counted from 0 without gaps. The search relies
        // on this when it looks for neighbours at seq - 1 and seq + 1.
        const auto seq = static_cast<std::int64_t>(index);
        const auto pos = static_cast<std::int64_t>(chunk.pos);
        TRY_VOID(run_again(chunk_insert,
                           "Failed to insert chunk",
                           workspace,
                           note.hash,
                           seq,
                           pos,
                           chunk.heading,
                           chunk.text));
        // The model and the chunker version are stored with each vector so that
        // `has_complete_embeddings` can tell when they differ from the ones now in use, and have
        // the note embedded again.
        TRY_VOID(run_again(vector_insert,
                           "Failed to insert vector metadata",
                           workspace,
                           note.hash,
                           seq,
                           pos,
                           m_request.model_name,
                           CHUNKER_VERSION,
                           static_cast<std::int64_t>(vectors[index].size()),
                           embedded_at));
        // The keyword search reads this row: its path filters test `filepath`, and its hash and
        // seq make up the chunk id that goes into the fusion.
        TRY_VOID(run_again(fts_insert,
                           "Failed to insert chunk fts row",
                           workspace,
                           note.hash,
                           seq,
                           id,
                           note.title,
                           chunk.heading,
                           chunk.text));
        // For workspace w1, hash ab12 and the first chunk this is "w1:ab12_0".
        // `has_complete_embeddings` rebuilds the same form in SQL, so the two have to change
        // together, or finished notes would look incomplete and be embedded on each call.
        const std::string embedding_id = fmt::format("{}:{}_{}", workspace, note.hash, seq);
        TRY_VOID(run_again(vec_delete, "Failed to insert vec", embedding_id));
        // sqlite-vec accepts a vector as JSON text, which is why `vector_json` writes it out.
        TRY_VOID(run_again(vec_insert,
                           "Failed to insert vec",
                           embedding_id,
                           workspace,
                           vector_json(vectors[index])));
    }
    // The error is cleared in the same transaction as the new rows, so the document does not
    // appear healed without them.
    if (auto cleared = m_connection.run("UPDATE embedding_documents SET embedding_error = NULL, "
                                        "modified_at = ? WHERE workspace_id = ? AND path = ?",
                                        note.modified_at,
                                        workspace,
                                        id);
        !cleared) {
        return failed("Failed to clear embedding error", cleared.error());
    }
    // Deletion and inserts take effect together here. If anything fails earlier, the rollback also
    // undoes the deletion and the content keeps the rows it had.
    if (auto committed = m_connection.execute("COMMIT"); !committed) {
        return failed("Failed to commit embeddings", committed.error());
    }
    return {};
}

}  // namespace

// Compares three counts for one content: its chunks, the vector records of this model and chunker
// version, and the vectors themselves. Only when all three agree can `index_note` skip the
// embedding.
Result<bool> has_complete_embeddings(Connection& connection,
                                     std::string_view workspace_id,
                                     std::string_view hash,
                                     std::string_view model_name) {
    const std::int64_t chunks = TRY(count_rows(
        connection,
        "SELECT COUNT(*) FROM embedding_content_chunks WHERE workspace_id = ? AND hash = ?",
        "Failed to count chunks",
        workspace_id,
        hash));
    // No chunks counts as incomplete, since three equal zeros would otherwise pass as finished.
    // The table is checked here because the last query names it and would fail without it.
    if (chunks == 0 || !TRY(vector_table_exists(connection))) {
        return false;
    }
    // Records made by another model or chunker version are not counted. After a change of either,
    // this is 0 against, say, 5 chunks, and the content is embedded anew.
    const std::int64_t metadata =
        TRY(count_rows(connection,
                       "SELECT COUNT(*) FROM embedding_content_vectors WHERE workspace_id = ? AND "
                       "hash = ? AND model = ? AND chunker_version = ?",
                       "Failed to count vectors",
                       workspace_id,
                       hash,
                       model_name,
                       CHUNKER_VERSION));
    if (metadata != chunks) {
        return false;
    }
    // Each chunk's vector is looked up by its id, which vec0 answers from its
    // id index; a test on the id's text would read every vector in the store.
    // Vectors are only ever written with their chunks, in one transaction
    // after the content's earlier ones are deleted, so this counts the same
    // rows as the ids beginning with "{workspace}:{hash}_".
    const std::int64_t vectors =
        TRY(count_rows(connection,
                       "SELECT COUNT(*) FROM embedding_content_chunks c JOIN "
                       "embedding_vectors_vec v ON v.embedding_id = c.workspace_id || ':' || "
                       "c.hash || '_' || c.seq WHERE c.workspace_id = ?1 AND c.hash = ?2 AND "
                       "v.workspace_id = ?1",
                       "Failed to count vector data",
                       workspace_id,
                       hash));
    // Five chunks with five records but only four vectors are incomplete, and the whole content is
    // made again.
    return vectors == chunks;
}

ordered_json to_json(const IndexEmbeddingsResult& result) {
    ordered_json errors = ordered_json::array();
    for (const EmbeddingFileError& entry : result.errors) {
        errors.push_back(to_json(entry));
    }
    // The ordered JSON type keeps the keys in the order written here.
    return {{"indexed", result.indexed}, {"errors", std::move(errors)}};
}

// Only the last named component counts, and upper or lower case makes no difference:
// "notes/Plan.MD" passes, while "notes.md/plan.txt" does not.
bool is_markdown_path(std::string_view path) {
    const std::string_view name = last_component(path);
    const auto dot = name.rfind('.');
    // A name without a dot has to stop here, since npos + 1 wraps to 0 and a file called just "md"
    // would pass. A dot in first place begins a hidden file's name and not an extension, so ".md"
    // is refused.
    if (name == ".." || dot == std::string_view::npos || dot == 0) {
        return false;
    }
    return ascii_lowercase(name.substr(dot + 1)) == "md";
}

// Longer texts go in smaller batches, which bounds the work of one engine call. The averages are
// in bytes: 499 gives 128, 500 gives 64, 1000 gives 32, and 2000 or more gives 16. Without chunks
// the average is 0, which avoids the division.
std::size_t embedding_batch_size(std::size_t total_bytes, std::size_t chunks) {
    const std::size_t average = chunks == 0 ? 0 : total_bytes / chunks;
    if (average < 500) {
        return 128;
    }
    if (average < 1000) {
        return 64;
    }
    if (average < 2000) {
        return 32;
    }
    return 16;
}

// Writes the vector as a JSON array without blanks: 0.5 and -1 become "[0.5,-1]".
std::string vector_json(const std::vector<float>& vector) {
    std::string out = "[";
    std::array<char, 32> buffer{};
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        // For these, `to_chars` would write words such as "inf" or "nan", which JSON does not
        // have.
        if (!std::isfinite(vector[i])) {
            out += "null";
            continue;
        }
        // This writes the shortest digits that read back as the same float, with a point in any
        // locale. Such a form of a float fits well within the 32 bytes.
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), vector[i]);
        out.append(buffer.data(), written.ptr);
    }
    out += ']';
    return out;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    // A negative span counts as 0, since the cast to unsigned would otherwise make it enormous.
    const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    struct Unit {
        std::uint64_t size;
        std::string_view name;
    };
    static constexpr std::array<Unit, 4> UNITS{
        {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\u00b5s"}, {1, "ns"}}};
    // Nanoseconds are the starting choice because a span of 0 reaches no unit's size and leaves
    // the loop without a match.
    const Unit* unit = &UNITS.back();
    // The units run from large to small, so the first one that fits is the largest.
    for (const Unit& candidate : UNITS) {
        if (nanos >= candidate.size) {
            unit = &candidate;
            break;
        }
    }
    std::uint64_t whole = nanos / unit->size;
    // Adding half a unit before dividing rounds to the nearest hundredth. For 1,234,567,890 ns the
    // unit is the second, the rest of 234,567,890 gives 23, and the text is "1.23s".
    std::uint64_t hundredths = ((nanos % unit->size) * 100 + unit->size / 2) / unit->size;
    // Rounding can fill up the whole: 1,999,999 ns is 1 ms with a rest that rounds to 100
    // hundredths, and becomes "2.00ms" and not "1.100ms". The unit is not chosen again, so
    // 999,999,999 ns reads "1000.00ms".
    if (hundredths == 100) {
        ++whole;
        hundredths = 0;
    }
    return fmt::format("{}.{:02}{}", whole, hundredths, unit->name);
}

std::string format_average(std::uint64_t characters, std::uint64_t chunks) {
    // Without chunks the average is 0 and nothing is divided. 5 characters in 2 chunks average 2.5
    // and print as "2", and 7 in 2 average 3.5 and print as "4".
    const float average =
        chunks == 0 ? 0.0F : static_cast<float>(characters) / static_cast<float>(chunks);
    // printf rounds an exact half to even, as the summary wants.
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.0f", static_cast<double>(average));
    return buffer.data();
}

Result<IndexEmbeddingsResult> index_documents(const std::filesystem::path& database_path,
                                              const IndexEmbeddingsRequest& request,
                                              Locked<EmbeddingEngineState>& engine) {
    // The steady clock is unaffected by changes to the system time, so the elapsed time cannot run
    // backwards.
    const auto started = std::chrono::steady_clock::now();
    auto connection = TRY(get_pool(database_path));
    // The schema has to be in place before the first note, since the indexer's statements name its
    // tables.
    TRY_VOID(initialize_database(*connection));

    // Built once for the call from the loaded model's folder; any failure
    // only means that chunks are cut by characters.
    std::optional<WordPieceChunkTokenizer> tokenizer;
    {
        // This lock ends with the block. It has to be gone before the indexer starts, which locks
        // the engine again for each batch.
        auto locked = engine.lock();
        if (!locked) {
            return failed("Failed to lock embedding engine", locked.error());
        }
        if (const auto& folder = (**locked).model_path) {
            auto built =
                WordPieceTokenizer::from_file(std::filesystem::path(*folder) / "tokenizer.json");
            // A tokenizer file that cannot be loaded leaves the optional empty, and the call goes
            // on without reporting it.
            if (built) {
                tokenizer.emplace(std::move(*built));
            }
        }
    }

    // The indexer keeps a plain pointer to the tokenizer, which is declared before it and so is
    // destroyed after it.
    Indexer indexer(*connection, request, engine, tokenizer ? &*tokenizer : nullptr);
    for (const std::string& id : request.file_ids) {
        // The first database or engine failure ends the call here: the remaining ids are not
        // tried, no summary is written, and errors recorded for earlier files are not returned.
        // Notes already stored stay stored.
        TRY_VOID(indexer.index_note(id));
    }

    const Counters& counts = indexer.counters();
    write_diagnostic(
        DiagnosticStream::Out,
        fmt::format("[embeddings] requested {} files, indexed {} files, {} chunks, skipped {} "
                    "short, {} non-md, {} missing/unreadable, {} errors, avg {} chars in {}",
                    request.file_ids.size(),
                    counts.indexed,
                    counts.chunks,
                    counts.skipped_short,
                    counts.non_md,
                    counts.missing,
                    counts.errors,
                    format_average(counts.characters, counts.chunks),
                    format_elapsed(std::chrono::steady_clock::now() - started)));
    // A reference to the indexer's own list: it is printed first and moved into the result only in
    // the last statement.
    std::vector<EmbeddingFileError>& errors = indexer.errors();
    for (std::size_t i = 0; i < std::min(errors.size(), ERROR_LINES); ++i) {
        write_diagnostic(
            DiagnosticStream::Err,
            fmt::format("[embeddings] index error for {}: {}", errors[i].id, errors[i].error));
    }
    return IndexEmbeddingsResult{static_cast<std::int64_t>(counts.indexed), std::move(errors)};
}

}  // namespace vellaris::sqlite::embeddings
