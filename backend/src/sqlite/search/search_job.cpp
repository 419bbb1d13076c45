#include "sqlite/search/search_job.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <deque>
#include <optional>
#include <utility>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/search/matching.hpp"
#include "sqlite/database.hpp"
#include "sqlite/search/index.hpp"
#include "sqlite/search/note_walk.hpp"
#include "workspace/category.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::sqlite::search {
namespace {

using markdown::search::SearchFileResult;
using markdown::search::TextSearchJob;

// Notes per worker task, and the most text one task carries on the index road.
constexpr std::size_t NOTES_PER_TASK = 64;
constexpr std::size_t BYTES_PER_TASK = std::size_t{1024} * 1024;

bool starts_folder(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

bool in_scope(std::string_view scope, std::string_view path) {
    const bool daily = starts_folder(path, "Daily");
    const bool templates = starts_folder(path, ".templates");
    const bool inbox = starts_folder(path, ".vellaris/inbox");
    if (scope == "daily") {
        return daily;
    }
    if (scope == "templates") {
        return templates;
    }
    if (scope == "inbox") {
        return inbox;
    }
    if (scope == "folders") {
        return !daily && !templates && !inbox;
    }
    return true;
}

std::string_view final_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// How a search ended early: a stream failure may fall back to the files, a
/// pattern that ran into its limits ends the search wherever it happens.
struct Failure {
    Error error;
    bool from_pattern = false;
};

/// One worker task's notes and what they gave.
struct MatchChunk {
    struct Document {
        std::string path;
        std::string text;        // the index road's stored text
        bool read_file = false;  // the file road reads it on the worker
    };
    std::vector<Document> documents;
    std::size_t bytes = 0;
    std::vector<SearchFileResult> results;
    std::optional<Failure> failure;
};

/// The note's record when it is a result; the path's id must be readable.
Result<std::optional<SearchFileResult>>
collect_document(const TextSearchJob& job, const std::string& path, std::string_view text) {
    const std::string title = decode_utf8_lossy(std::string(final_component(path)));
    auto hits = markdown::search::match_document(job, title, text);
    if (!hits) {
        return tl::make_unexpected(hits.error());
    }
    if (!*hits) {
        return std::optional<SearchFileResult>();
    }
    auto id = workspace::strip_workspace_prefix(path, job.root_dir);
    if (!id) {
        return std::optional<SearchFileResult>();
    }
    SearchFileResult result;
    result.id = std::move(*id);
    result.results = std::move((*hits)->results);
    result.in_title = (*hits)->in_title;
    result.category =
        workspace::detect_note_category(decode_utf8_lossy(std::string(path)), job.root_dir);
    result.total = (*hits)->total;
    return std::optional<SearchFileResult>(std::move(result));
}

void match_chunk(const TextSearchJob& job, MatchChunk& chunk) {
    for (MatchChunk::Document& document : chunk.documents) {
        if (document.read_file) {
            auto bytes = workspace::read_whole_file(document.path);
            if (!bytes) {
                continue;  // an unreadable file is skipped on the file road
            }
            document.text = decode_utf8_lossy(std::move(*bytes));
        }
        auto result = collect_document(job, document.path, document.text);
        if (!result) {
            chunk.failure = Failure{result.error(), true};
            return;
        }
        if (*result) {
            chunk.results.push_back(std::move(**result));
        }
        // The text is no longer needed; keep memory to what is in flight.
        std::string().swap(document.text);
    }
}

/// Chunks matched on the workers, merged in the order they were made.
class OrderedMatcher {
public:
    OrderedMatcher(const TextSearchJob& job, SearchWorkers& workers)
        : m_job(job), m_batch(workers) {}

    MatchChunk& current() {
        if (m_chunks.empty() || m_sealed) {
            m_chunks.emplace_back();
            m_sealed = false;
        }
        return m_chunks.back();
    }

    /// Hands the current chunk to the workers when it is full (or `force`).
    void flush(bool force) {
        if (m_chunks.empty() || m_sealed) {
            return;
        }
        MatchChunk& chunk = m_chunks.back();
        if (!force && chunk.documents.size() < NOTES_PER_TASK && chunk.bytes < BYTES_PER_TASK) {
            return;
        }
        m_sealed = true;
        const std::size_t index = m_chunks.size() - 1;
        m_batch.submit([this, &chunk, index] {
            if (index > m_first_failed.load(std::memory_order_relaxed)) {
                return;
            }
            match_chunk(m_job, chunk);
            if (chunk.failure) {
                std::size_t seen = m_first_failed.load();
                while (index < seen && !m_first_failed.compare_exchange_weak(seen, index)) {
                }
            }
        });
    }

    /// Whether a pattern failure already ended the search.
    bool failed() const { return m_first_failed.load(std::memory_order_relaxed) != SIZE_MAX; }

    /// The merged list, or the first failure in walk order (a stream
    /// failure at `stream_failure_chunk` counts where it happened).
    tl::expected<std::vector<SearchFileResult>, Failure>
    finish(std::optional<Failure> stream_failure) {
        flush(true);
        if (!m_batch.wait()) {
            return tl::make_unexpected(Failure{Error{"Search was cancelled"}, true});
        }
        std::vector<SearchFileResult> out;
        for (MatchChunk& chunk : m_chunks) {
            if (chunk.failure) {
                return tl::make_unexpected(*chunk.failure);
            }
            for (SearchFileResult& result : chunk.results) {
                out.push_back(std::move(result));
            }
        }
        if (stream_failure) {
            return tl::make_unexpected(*stream_failure);
        }
        return out;
    }

private:
    const TextSearchJob& m_job;
    std::deque<MatchChunk> m_chunks;
    bool m_sealed = false;
    std::atomic<std::size_t> m_first_failed{SIZE_MAX};
    TaskBatch m_batch;
};

template <class T>
using SearchResult = tl::expected<T, Failure>;

/// Reads the stored texts of the candidates of a synchronisation, each by the
/// row the synchronisation left it in; a row that no longer holds that
/// document (the index changed since) is looked for again by its key.
class StoredTexts {
public:
    static Result<StoredTexts> prepare(Connection& connection) {
        auto by_row = connection.prepare(
            "SELECT workspace_id,root,path,body FROM search_documents WHERE rowid=?1");
        if (!by_row) {
            return tl::make_unexpected(by_row.error());
        }
        auto by_key = connection.prepare("SELECT body FROM search_documents WHERE "
                                         "workspace_id=?1 AND root=?2 AND path=?3");
        if (!by_key) {
            return tl::make_unexpected(by_key.error());
        }
        return StoredTexts(std::move(*by_row), std::move(*by_key));
    }

    /// The text, or nothing when the document is no longer stored. The view
    /// lasts until the next call.
    Result<std::optional<std::string_view>> find(const IndexKey& key,
                                                 const SyncCandidate& candidate) {
        m_by_row.reset();
        if (auto bound = m_by_row.bind_all(candidate.row); !bound) {
            return tl::make_unexpected(bound.error());
        }
        auto found = m_by_row.step();
        if (!found) {
            return tl::make_unexpected(found.error());
        }
        if (*found) {
            auto workspace_id = m_by_row.text_view(0);
            auto root = m_by_row.text_view(1);
            auto path = m_by_row.text_view(2);
            if (workspace_id && root && path && *workspace_id == key.workspace_id &&
                *root == key.root && *path == candidate.path) {
                return body_of(m_by_row, 3);
            }
        }
        m_by_key.reset();
        if (auto bound = m_by_key.bind_all(key.workspace_id, key.root, candidate.path); !bound) {
            return tl::make_unexpected(bound.error());
        }
        found = m_by_key.step();
        if (!found) {
            return tl::make_unexpected(found.error());
        }
        if (!*found) {
            return std::optional<std::string_view>();
        }
        return body_of(m_by_key, 0);
    }

    /// Lets go of the rows read last, before the read transaction ends.
    void release() {
        m_by_row.reset();
        m_by_key.reset();
    }

private:
    StoredTexts(Statement by_row, Statement by_key)
        : m_by_row(std::move(by_row)), m_by_key(std::move(by_key)) {}

    static Result<std::optional<std::string_view>> body_of(const Statement& row, int column) {
        auto body = row.text_view(column);
        if (!body) {
            return tl::make_unexpected(body.error());
        }
        return std::optional<std::string_view>(*body);
    }

    Statement m_by_row;
    Statement m_by_key;
};

SearchResult<std::vector<SearchFileResult>> search_files(const TextSearchJob& job,
                                                         SearchWorkers& workers) {
    OrderedMatcher matcher(job, workers);
    (void)walk_notes(
        job.root_dir,
        WalkErrors::Skip,
        [&](WalkedNote&& note) {
            if (matcher.failed()) {
                return false;
            }
            if (path_in_search_scope(job, decode_utf8_lossy(std::move(note.relative)))) {
                MatchChunk& chunk = matcher.current();
                chunk.documents.push_back({std::move(note.path), std::string(), true});
                matcher.flush(false);
            }
            return true;
        },
        &workers);
    return matcher.finish(std::nullopt);
}

SearchResult<std::vector<SearchFileResult>> search_index(const TextSearchJob& job,
                                                         SearchWorkers& workers) {
    const auto stream_failure = [](const Error& error) {
        return tl::make_unexpected(Failure{error, false});
    };
    const markdown::search::SearchIndexContext& context = *job.index_context;
    auto connection = open_app_database(context.database_path);
    if (!connection) {
        return stream_failure(connection.error());
    }
    // The stored texts are read straight from the mapped file rather than
    // copied through the page cache first.
    (void)connection->execute("PRAGMA mmap_size=1073741824");
    std::vector<SyncCandidate> candidates;
    auto synced = sync_search_index(
        *connection,
        workers,
        context.workspace_id,
        job.root_dir,
        [&](std::string_view relative) { return path_in_search_scope(job, relative); },
        &candidates);
    if (!synced) {
        return stream_failure(synced.error());
    }
    auto root = canonical_root(job.root_dir);
    if (!root) {
        return stream_failure(root.error());
    }
    const IndexKey key{context.workspace_id, std::move(*root)};
    auto texts = StoredTexts::prepare(*connection);
    if (!texts) {
        return stream_failure(texts.error());
    }
    // One read transaction, so every text comes from the same state of the index.
    if (auto begun = connection->execute("BEGIN DEFERRED"); !begun) {
        return stream_failure(begun.error());
    }
    OrderedMatcher matcher(job, workers);
    std::optional<Failure> failure;
    const std::string base = job.root_dir;
    for (const SyncCandidate& candidate : candidates) {
        if (matcher.failed()) {
            break;
        }
        auto body = texts->find(key, candidate);
        if (!body) {
            failure = Failure{body.error(), false};
            break;
        }
        if (!*body) {
            continue;
        }
        MatchChunk& chunk = matcher.current();
        std::string full = base;
        if (!full.empty() && full.back() != '/') {
            full += '/';
        }
        full += candidate.path;
        chunk.documents.push_back({std::move(full), std::string(**body), false});
        chunk.bytes += (*body)->size();
        matcher.flush(false);
    }
    texts->release();
    auto found = matcher.finish(std::move(failure));
    connection->rollback_if_open();
    return found;
}

}  // namespace

bool path_in_search_scope(const TextSearchJob& job, std::string_view relative) {
    // Only a path that holds a backslash needs a normalised copy.
    std::string normalised;
    std::string_view forward = relative;
    if (relative.find('\\') != std::string_view::npos) {
        normalised = std::string(relative);
        std::replace(normalised.begin(), normalised.end(), '\\', '/');
        forward = normalised;
    }
    if (in_scope(job.search_scope, forward) == job.exclude_search_scope) {
        return false;
    }
    if (!job.search_folder) {
        return true;
    }
    std::string_view folder = *job.search_folder;
    while (!folder.empty() && (folder.front() == '/' || folder.front() == '\\')) {
        folder.remove_prefix(1);
    }
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
        folder.remove_suffix(1);
    }
    if (folder.empty()) {
        return true;
    }
    return relative == folder ||
           (relative.size() > folder.size() && relative.starts_with(folder) &&
            (relative[folder.size()] == '/' || relative[folder.size()] == '\\'));
}

Result<std::vector<SearchFileResult>> run_search_job(TextSearchJob job, SearchWorkers& workers) {
    if (!job.case_sensitive) {
        job.query_text = text::to_lowercase(job.query_text);
    }
    if (job.index_context) {
        auto indexed = search_index(job, workers);
        if (indexed) {
            return std::move(*indexed);
        }
        if (indexed.error().from_pattern) {
            return tl::make_unexpected(indexed.error().error);
        }
        std::fputs(INDEX_UNAVAILABLE_LINE.data(), stderr);
        std::fflush(stderr);
    }
    auto found = search_files(job, workers);
    if (!found) {
        return tl::make_unexpected(found.error().error);
    }
    return std::move(*found);
}

}  // namespace vellaris::sqlite::search
