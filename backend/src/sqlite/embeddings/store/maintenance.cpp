/*
 * Removes stored embeddings, for a whole workspace, for notes that are no longer valid or for one
 * content hash, and counts chunks per folder. Documents point to content by hash, and several
 * notes can share one hash, so pruning drops chunks, vectors and text index rows only once no
 * other active document uses them. Clearing runs in its own transaction; pruning and hash deletion
 * open none, so a caller that needs them to be all or nothing must hold one. The vector table may
 * not exist, so it is checked for before rows are deleted from it.
 */
#include "sqlite/embeddings/store/maintenance.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "lib/try.hpp"
#include "sqlite/embeddings/store/schema.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

// Puts the failed step in front of the database's message, as in "Failed to delete chunks: "
// followed by that message.
tl::unexpected<Error> failed(std::string_view what, const Error& error) {
    return fail(fmt::format("{}: {}", what, error.message));
}

struct DocumentRow {
    std::string path;
    std::string hash;
};

// Counts the active documents in the workspace that share the hash, leaving out the given path.
// Inactive documents do not count, so they do not keep content alive.
Result<std::int64_t> count_other_users(Connection& connection,
                                       std::string_view workspace_id,
                                       std::string_view hash,
                                       std::string_view path) {
    auto statement = connection.query(
        "SELECT COUNT(*) FROM embedding_documents WHERE workspace_id = ? AND hash = ? AND active "
        "= 1 AND path != ?",
        workspace_id,
        hash,
        path);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    auto count = statement->first_row([](Statement& row) { return row.integer(0); });
    if (!count) {
        return tl::make_unexpected(count.error());
    }
    return count->value_or(0);
}

// Expects an open transaction and commits it as its last step. On an error it returns with the
// rollback still to be done, which is the caller's part.
Result<void> clear_in_transaction(Connection& connection, std::string_view workspace_id) {
    constexpr std::array<std::string_view, 5> DELETES = {
        "DELETE FROM embedding_documents WHERE workspace_id = ?",
        "DELETE FROM embedding_content WHERE workspace_id = ?",
        "DELETE FROM embedding_content_chunks WHERE workspace_id = ?",
        "DELETE FROM embedding_content_vectors WHERE workspace_id = ?",
        "DELETE FROM embedding_chunks_fts WHERE workspace_id = ?",
    };
    for (const auto statement : DELETES) {
        if (auto deleted = connection.run(statement, workspace_id); !deleted) {
            return failed("Failed to clear embeddings", deleted.error());
        }
    }
    // A DELETE on a missing table would fail and undo the whole clearing, so without the vector
    // table this step is skipped.
    if (TRY(vector_table_exists(connection))) {
        if (auto deleted = connection.run(
                "DELETE FROM embedding_vectors_vec WHERE workspace_id = ?", workspace_id);
            !deleted) {
            return failed("Failed to clear vectors_vec", deleted.error());
        }
    }
    if (auto committed = connection.execute("COMMIT"); !committed) {
        return failed("Failed to commit cleared embeddings", committed.error());
    }
    return {};
}

}  // namespace

ordered_json to_json(const EmbeddingFolderCount& entry) {
    return {{"folder", entry.folder}, {"count", entry.count}};
}

// Gives the part before the last "/" or "\": "a/b/n.md" gives "a/b". Both "n.md" and "/n.md" give
// an empty view, so a caller that must tell them apart has to look for the separator itself. The
// result points into `path` and must not outlive it.
std::string_view note_folder(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? std::string_view() : path.substr(0, separator);
}

Result<void> clear_workspace_embeddings(Connection& connection, std::string_view workspace_id) {
    // SQLite does not nest BEGIN, so this fails if the connection already has a transaction open.
    if (auto begun = connection.execute("BEGIN DEFERRED"); !begun) {
        return failed("Failed to start clear transaction", begun.error());
    }
    auto cleared = clear_in_transaction(connection, workspace_id);
    if (!cleared) {
        // Covers a failed COMMIT too, which can leave the transaction open; without this the
        // connection would go on holding it.
        connection.rollback_if_open();
    }
    return cleared;
}

// Deletes the active documents whose path is not in the list, then the content nobody else uses.
// An empty list therefore removes every active document of the workspace. An error stops the loop,
// and without an outer transaction the deletions before it stay.
Result<void> prune_workspace_embeddings(Connection& connection,
                                        std::string_view workspace_id,
                                        const std::vector<std::string>& valid_file_ids) {
    const std::unordered_set<std::string> valid(valid_file_ids.begin(), valid_file_ids.end());
    auto statement = connection.prepare(
        "SELECT path, hash FROM embedding_documents WHERE workspace_id = ? AND active = 1");
    if (!statement) {
        return failed("Failed to prepare prune query", statement.error());
    }
    if (auto bound = statement->bind_all(workspace_id); !bound) {
        return failed("Failed to query documents", bound.error());
    }
    // Read first, delete after: the same end state, and no statement of ours
    // is stepping the table while rows leave it.
    auto rows = statement->all_rows([](Statement& row) -> Result<DocumentRow> {
        return DocumentRow{TRY(row.text(0)), TRY(row.text(1))};
    });
    if (!rows) {
        return failed("Failed to parse prune row", rows.error());
    }
    for (const DocumentRow& row : *rows) {
        if (valid.contains(row.path)) {
            continue;
        }
        if (auto deleted = connection.run(
                "DELETE FROM embedding_documents WHERE workspace_id = ? AND path = ?",
                workspace_id,
                row.path);
            !deleted) {
            return failed("Failed to delete document", deleted.error());
        }
        // Counted after the document is gone, so content shared by two stale notes goes with the
        // second: the first finds 1 other user and keeps it, the second finds 0 and deletes it.
        auto users = count_other_users(connection, workspace_id, row.hash, row.path);
        if (!users) {
            return failed("Failed to count hash usage", users.error());
        }
        if (*users > 0) {
            continue;
        }
        // The error passes through unchanged, since the callee has already named the failed step.
        TRY_VOID(delete_hash_chunks(connection, workspace_id, row.hash));
        if (auto deleted =
                connection.run("DELETE FROM embedding_content WHERE workspace_id = ? AND hash = ?",
                               workspace_id,
                               row.hash);
            !deleted) {
            return failed("Failed to delete content", deleted.error());
        }
    }
    return {};
}

Result<std::vector<EmbeddingFolderCount>>
get_workspace_embedding_folder_counts(Connection& connection, std::string_view workspace_id) {
    // The inner join leaves out documents without chunks. Two notes with the same hash each count
    // its chunks, so 3 shared chunks add 3 for each note.
    auto statement = connection.prepare(
        "SELECT d.path, COUNT(c.seq) as chunk_count FROM embedding_documents d JOIN "
        "embedding_content_chunks c ON d.workspace_id = c.workspace_id AND d.hash = c.hash WHERE "
        "d.workspace_id = ? AND d.active = 1 GROUP BY d.path");
    if (!statement) {
        return failed("Failed to prepare folder count query", statement.error());
    }
    if (auto bound = statement->bind_all(workspace_id); !bound) {
        return failed("Failed to query folder counts", bound.error());
    }
    // `totals` keeps folders in order of first appearance, and `index_of` maps a folder to its
    // position there, which stays valid as the vector grows.
    std::vector<EmbeddingFolderCount> totals;
    std::unordered_map<std::string, std::size_t> index_of;
    for (;;) {
        auto more = statement->step();
        if (!more) {
            return failed("Failed to parse folder count", more.error());
        }
        if (!*more) {
            break;
        }
        auto path = statement->text_view(0);
        auto count = statement->integer(1);
        if (!path || !count) {
            return failed("Failed to parse folder count", path ? count.error() : path.error());
        }
        const std::string_view folder = note_folder(*path);
        // Skips notes without any separator, but keeps those directly under a leading one: "/n.md"
        // is counted under the empty folder name.
        if (folder.empty() && path->find_last_of("/\\") == std::string_view::npos) {
            continue;
        }
        // The size before the push is the position the new entry will get. For a known folder
        // try_emplace changes nothing and yields the old position. The name is copied because it
        // must outlast the current row.
        auto [it, added] = index_of.try_emplace(std::string(folder), totals.size());
        if (added) {
            totals.push_back(EmbeddingFolderCount{std::string(folder), 0});
        }
        totals[it->second].count += *count;
    }
    // Largest count first; the stable sort leaves folders with equal counts in order of first
    // appearance.
    std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) {
        return a.count > b.count;
    });
    return totals;
}

// Deletes what was derived from one content hash, but neither its embedding_content row nor any
// document, and does not check whether the hash is still in use; pruning does that before calling.
Result<void>
delete_hash_chunks(Connection& connection, std::string_view workspace_id, std::string_view hash) {
    if (auto deleted = connection.run(
            "DELETE FROM embedding_content_chunks WHERE workspace_id = ? AND hash = ?",
            workspace_id,
            hash);
        !deleted) {
        return failed("Failed to delete chunks", deleted.error());
    }
    if (auto deleted = connection.run(
            "DELETE FROM embedding_content_vectors WHERE workspace_id = ? AND hash = ?",
            workspace_id,
            hash);
        !deleted) {
        return failed("Failed to delete vectors", deleted.error());
    }
    if (auto deleted =
            connection.run("DELETE FROM embedding_chunks_fts WHERE workspace_id = ? AND hash = ?",
                           workspace_id,
                           hash);
        !deleted) {
        return failed("Failed to delete chunk fts rows", deleted.error());
    }
    if (!TRY(vector_table_exists(connection))) {
        return {};
    }
    // Compared as text, never LIKE: "%" and "_" in an id match only themselves.
    const std::string prefix = fmt::format("{}:{}_", workspace_id, hash);
    // The single bound value fills both uses of ?1. For workspace "w" and hash "ab" the prefix is
    // "w:ab_", which matches "w:ab_0" but not "w:abc_0", because the underscore ends the hash.
    if (auto deleted = connection.run(
            "DELETE FROM embedding_vectors_vec WHERE substr(embedding_id, 1, length(?1)) = ?1",
            prefix);
        !deleted) {
        return failed("Failed to delete vectors_vec", deleted.error());
    }
    return {};
}

}  // namespace vellaris::sqlite::embeddings
