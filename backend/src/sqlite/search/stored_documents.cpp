/*
 * Reads note data back from the search index: the frontmatter of every note under a folder, and
 * the statistics of notes named by path. Both calls bring the index up to date before reading, the
 * first through a full sync on the workers, the second note by note inside one transaction. Rows
 * are looked up by workspace id and canonical root, so the folder is canonicalised before either
 * call queries them. The first failure ends the call and is returned as its error.
 */
#include "sqlite/search/stored_documents.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>

#include "lib/os_error.hpp"
#include "sqlite/database.hpp"
#include "sqlite/search/index.hpp"

namespace vellaris::sqlite::search {
namespace {

// Compares whole components, not characters, so "/a/notes" is a prefix of "/a/notes/x.md" but not
// of "/a/notes-old/x.md".
bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
    auto inner = path.begin();
    for (const auto& component : prefix) {
        // A trailing slash yields an empty last component; skipping it lets "/a/b/" match like
        // "/a/b".
        if (component.empty()) {
            continue;
        }
        while (inner != path.end() && inner->empty()) {
            ++inner;
        }
        if (inner == path.end() || *inner != component) {
            return false;
        }
        ++inner;
    }
    return true;
}

// Purely textual: the disk is not touched, so links are left to the caller's check. Any ".."
// component is refused, even in "a/../b.md", while a name such as "a..b.md" passes. An empty path
// passes too and is later skipped, because it joins to the folder itself.
bool is_workspace_relative(std::string_view requested) {
    const std::filesystem::path path(requested);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) {
        return false;
    }
    for (const auto& component : path) {
        if (component == "..") {
            return false;
        }
    }
    return true;
}

// An existing regular file (links followed) whose extension is exactly "md".
bool is_markdown_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // The extension is taken from the path as given, not from a link's target, and case matters:
    // "x.MD" is no note.
    return path.extension() == ".md";
}

// The optional keeps "no stored row" apart from a failed query.
Result<std::optional<FileStamp>>
stored_stamp(Connection& connection, const IndexKey& key, const std::string& path) {
    auto rows = connection.query("SELECT modified_secs,modified_nanos,byte_size FROM "
                                 "search_documents WHERE workspace_id=?1 AND root=?2 AND path=?3",
                                 key.workspace_id,
                                 key.root,
                                 path);
    if (!rows) {
        return tl::make_unexpected(rows.error());
    }
    return rows->first_row([](Statement& row) -> Result<FileStamp> {
        auto secs = row.integer(0);
        auto nanos = row.integer(1);
        auto size = row.integer(2);
        if (!secs || !nanos || !size) {
            // Reports the leftmost column that failed.
            return tl::make_unexpected(!secs    ? secs.error()
                                       : !nanos ? nanos.error()
                                                : size.error());
        }
        return FileStamp{*secs, *nanos, *size};
    });
}

Result<std::optional<IndexedContentStats>>
stored_stats(Connection& connection, const IndexKey& key, const std::string& path) {
    auto rows = connection.query("SELECT frontmatter,word_count,char_count,line_count,"
                                 "reading_time_secs FROM search_documents WHERE workspace_id=?1 "
                                 "AND root=?2 AND path=?3",
                                 key.workspace_id,
                                 key.root,
                                 path);
    if (!rows) {
        return tl::make_unexpected(rows.error());
    }
    return rows->first_row([&](Statement& row) -> Result<IndexedContentStats> {
        IndexedContentStats out;
        out.id = path;
        auto frontmatter = row.text(0);
        if (!frontmatter) {
            return tl::make_unexpected(frontmatter.error());
        }
        out.frontmatter = std::move(*frontmatter);
        // Same order as columns 1 to 4 of the SELECT, column 0 being the frontmatter: column 3
        // fills targets[2], the line count. A change to one list needs the same change in the
        // other.
        std::uint64_t* targets[] = {&out.stats.word_count,
                                    &out.stats.char_count,
                                    &out.stats.line_count,
                                    &out.stats.reading_time_secs};
        for (int column = 1; column <= 4; ++column) {
            auto value = row.integer(column);
            if (!value) {
                return tl::make_unexpected(value.error());
            }
            *targets[column - 1] = static_cast<std::uint64_t>(*value);
        }
        return out;
    });
}

}  // namespace

// Flattens the nested statistics into one object. The frontmatter goes in as a string, not as
// parsed JSON, and the ordered type keeps the keys in this order.
ordered_json to_json(const IndexedContentStats& stats) {
    return {{"id", stats.id},
            {"frontmatter", stats.frontmatter},
            {"word_count", stats.stats.word_count},
            {"char_count", stats.stats.char_count},
            {"line_count", stats.stats.line_count},
            {"reading_time_secs", stats.stats.reading_time_secs}};
}

Result<std::vector<workspace::NoteFrontmatter>>
get_indexed_frontmatter(const std::filesystem::path& database_path,
                        SearchWorkers& workers,
                        const std::string& workspace_id,
                        const std::string& root_dir) {
    auto connection = open_app_database(database_path);
    if (!connection) {
        return tl::make_unexpected(connection.error());
    }
    // Must come before the SELECT, which would otherwise return rows from the last sync. The
    // filter accepts every path, so no note is left out.
    auto synced = sync_search_index(
        *connection, workers, workspace_id, root_dir, [](std::string_view) { return true; });
    if (!synced) {
        return tl::make_unexpected(synced.error());
    }
    // Rows are matched on the canonical root, so the caller's own spelling of the folder cannot be
    // used in the query.
    auto root = canonical_root(root_dir);
    if (!root) {
        return tl::make_unexpected(root.error());
    }
    auto rows = connection->query("SELECT path,frontmatter FROM search_documents WHERE "
                                  "workspace_id=?1 AND root=?2 ORDER BY path",
                                  workspace_id,
                                  *root);
    if (!rows) {
        return tl::make_unexpected(rows.error());
    }
    return rows->all_rows([](Statement& row) -> Result<workspace::NoteFrontmatter> {
        auto path = row.text(0);
        auto frontmatter = row.text(1);
        if (!path || !frontmatter) {
            return tl::make_unexpected(!path ? path.error() : frontmatter.error());
        }
        return workspace::NoteFrontmatter{std::move(*path), std::move(*frontmatter)};
    });
}

// The result can be shorter than `paths`, since names that are not existing Markdown files are
// skipped; match entries by id, not by position. A path that is not relative or leads outside the
// folder fails the whole call instead. A path named twice gives two entries.
Result<std::vector<IndexedContentStats>>
get_indexed_content_stats(const std::filesystem::path& database_path,
                          const std::string& workspace_id,
                          const std::string& root_dir,
                          const std::vector<std::string>& paths) {
    // With a null buffer realpath allocates the result, which is copied into a path and freed at
    // once. Links are resolved here so that the containment check below compares two fully
    // resolved paths.
    char* resolved = ::realpath(root_dir.c_str(), nullptr);
    if (resolved == nullptr) {
        return fail(os_error_text(errno));
    }
    const std::filesystem::path canonical(resolved);
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    auto root = canonical_root(canonical.native());
    if (!root) {
        return tl::make_unexpected(root.error());
    }
    const IndexKey key{workspace_id, std::move(*root)};
    auto connection = open_app_database(database_path);
    if (!connection) {
        return tl::make_unexpected(connection.error());
    }
    // Each note's stamp is read before its row may be written. Taking the write lock at the start
    // avoids having to upgrade a read lock midway, which SQLite can refuse when another connection
    // has written.
    return in_transaction(
        *connection, Begin::Immediate, [&]() -> Result<std::vector<IndexedContentStats>> {
            std::vector<IndexedContentStats> out;
            for (const std::string& requested : paths) {
                if (!is_workspace_relative(requested)) {
                    return fail(std::string(NOT_RELATIVE_TEXT));
                }
                const std::filesystem::path joined = canonical / requested;
                if (!is_markdown_file(joined)) {
                    continue;
                }
                // The textual check cannot see links: "sub/x.md" may be relative and still point
                // to a file elsewhere. Only the resolved target shows whether the note lies in the
                // folder.
                char* target = ::realpath(joined.c_str(), nullptr);
                if (target == nullptr) {
                    return fail(os_error_text(errno));
                }
                const std::filesystem::path leads_to(target);
                std::free(target);  // NOLINT(cppcoreguidelines-no-malloc): from realpath
                if (!starts_with_components(leads_to, canonical)) {
                    return fail(std::string(RESOLVES_OUTSIDE_TEXT));
                }
                auto stamp = stored_stamp(*connection, key, requested);
                if (!stamp) {
                    return tl::make_unexpected(stamp.error());
                }
                // The stamp read above is what the file is compared with. The row goes under the
                // requested path, the same one the two lookups use, while the joined path locates
                // the file on disk.
                auto indexed =
                    index_document_if_changed(*connection, key, requested, joined.native(), *stamp);
                if (!indexed) {
                    return tl::make_unexpected(indexed.error());
                }
                auto stats = stored_stats(*connection, key, requested);
                if (!stats) {
                    return tl::make_unexpected(stats.error());
                }
                // No row after indexing means no entry, not an error.
                if (*stats) {
                    out.push_back(std::move(**stats));
                }
            }
            return out;
        });
}

}  // namespace vellaris::sqlite::search
