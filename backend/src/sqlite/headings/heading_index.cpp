/*
 * Keeps the heading index in SQLite: the known workspaces, one stamped row per indexed note, and
 * the headings of each note. register_heading_workspace ties an id to its root path, the read
 * functions return stamps, paths or headings, and a NoteRowWriter replaces or removes the rows of
 * one note at a time through statements it prepares once. The path checks work on text alone and
 * touch neither database nor disk. Rows are found by workspace id and note path, so both must be
 * spelled the same way on writing and reading.
 */
#include "sqlite/headings/heading_index.hpp"

#include <utility>

#include <fmt/format.h>

namespace vellaris::sqlite {
namespace {

// Numbered parameters let the update reuse ?3 to ?5, so five values are bound for eight
// placeholders. The conflict clause changes an existing row in place instead of replacing it.
constexpr std::string_view UPSERT_NOTE =
    "INSERT INTO heading_index_notes(workspace_id,note_path,modified_secs,modified_nanos,"
    "byte_size) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(workspace_id,note_path) DO UPDATE SET "
    "modified_secs=?3,modified_nanos=?4,byte_size=?5";
constexpr std::string_view DELETE_HEADINGS =
    "DELETE FROM note_headings WHERE workspace_id=?1 AND note_path=?2";
constexpr std::string_view INSERT_HEADING =
    "INSERT INTO note_headings(workspace_id,note_path,ordinal,text,level,anchor) "
    "VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view DELETE_NOTE =
    "DELETE FROM heading_index_notes WHERE workspace_id=?1 AND note_path=?2";

// Both slashes count on every platform, so "a\..\b" is split just like "a/../b".
bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Matches "C:\notes" and also "C:notes", which Windows resolves against that drive's current
// folder. The colon must be the second character, so "ab:c" does not match.
bool has_drive_prefix(std::string_view path) {
    const auto is_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return path.size() >= 2 && is_letter(path[0]) && path[1] == ':';
}

// Reads three adjacent columns from `first_column` on, in the fixed order seconds, nanoseconds,
// size, which the SELECT lists must keep. The offset is 0 where the stamp stands alone and 1 where
// the path comes first.
Result<NoteStamp> stamp_from(const Statement& statement, int first_column) {
    NoteStamp stamp;
    for (auto [column, field] : {std::pair{0, &NoteStamp::modified_secs},
                                 std::pair{1, &NoteStamp::modified_nanos},
                                 std::pair{2, &NoteStamp::byte_size}}) {
        auto value = statement.integer(first_column + column);
        if (!value) {
            return tl::make_unexpected(value.error());
        }
        stamp.*field = *value;
    }
    return stamp;
}

Result<markdown::NoteHeading> heading_from(const Statement& statement) {
    auto ordinal = statement.integer(0);
    if (!ordinal) {
        return tl::make_unexpected(ordinal.error());
    }
    auto text = statement.text(1);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    auto level = statement.integer(2);
    if (!level) {
        return tl::make_unexpected(level.error());
    }
    // Tested before the cast to 8 bits, where a stored 256 would silently become 0.
    if (*level < 0 || *level > 255) {
        return fail(
            fmt::format("out of range integral type conversion attempted for column `level`"));
    }
    auto anchor = statement.text(3);
    if (!anchor) {
        return tl::make_unexpected(anchor.error());
    }
    // The values are given as text, anchor, ordinal, level, while the columns are read as ordinal,
    // text, level, anchor; a change to either order must keep the two matched.
    return markdown::NoteHeading{std::move(*text),
                                 std::move(*anchor),
                                 static_cast<std::uint32_t>(*ordinal),
                                 static_cast<std::uint8_t>(*level)};
}

}  // namespace

// Refuses a leading separator, a drive prefix, or a component that is exactly "..": "a/../b.md"
// fails while "a..b.md" passes. An empty path passes too.
Result<void> check_note_path(std::string_view note_path) {
    if (!note_path.empty() && (is_separator(note_path.front()) || has_drive_prefix(note_path))) {
        return fail(std::string(NOTE_PATH_NOT_RELATIVE_TEXT));
    }
    std::size_t start = 0;
    // `start` may equal the size, for an empty path or after a trailing separator; substr allows
    // that and gives an empty component.
    while (start <= note_path.size()) {
        std::size_t end = start;
        while (end < note_path.size() && !is_separator(note_path[end])) {
            ++end;
        }
        if (note_path.substr(start, end - start) == "..") {
            return fail(std::string(NOTE_PATH_NOT_RELATIVE_TEXT));
        }
        start = end + 1;
    }
    return {};
}

bool is_markdown_note_name(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    // The last dot decides, so "a.b.md" has the extension "md". A name whose only dot comes first,
    // such as ".md", counts as having none.
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = file_name.substr(dot + 1);
    // Setting bit 0x20 lowers ASCII letters ('M' 0x4D becomes 'm' 0x6D), so md, MD, Md and mD all
    // match.
    return extension.size() == 2 && (extension[0] | 0x20) == 'm' && (extension[1] | 0x20) == 'd';
}

bool is_indexable_relative_path(std::string_view relative) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start < relative.size()) {
        // The last component has no slash after it: find gives npos and the minimum turns that
        // into the size. Only '/' splits here, so a path with backslashes would be judged as a
        // single component.
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (end > start) {
            components.push_back(relative.substr(start, end - start));
        }
        start = end + 1;
    }
    // Settled before the loop, whose dot rule would refuse this folder. The folder itself and
    // everything below its inbox are accepted, with no look at deeper components;
    // ".vellaris/other" is refused.
    if (!components.empty() && components.front() == ".vellaris") {
        return components.size() == 1 || components[1] == "inbox";
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (components[i] == "node_modules") {
            return false;
        }
        // A leading dot refuses a component at any depth, except .templates at the top:
        // ".templates/a.md" passes, "x/.templates/a.md" does not.
        if (components[i].starts_with('.') && !(i == 0 && components[i] == ".templates")) {
            return false;
        }
    }
    // An empty path has no components and so ends here as well, accepted.
    return true;
}

Result<void> register_heading_workspace(Connection& connection,
                                        const std::string& workspace_id,
                                        const std::string& root_text) {
    std::optional<std::string> stored;
    {
        // The inner block ends this statement's life, and any read it still holds open, before the
        // writes below.
        auto select = connection.query("SELECT path FROM workspaces WHERE id=?1", workspace_id);
        if (!select) {
            return tl::make_unexpected(select.error());
        }
        auto row = select->first_row([](const Statement& found) { return found.text(0); });
        if (!row) {
            return tl::make_unexpected(row.error());
        }
        stored = std::move(*row);
    }
    // The id now points to another folder, so the stored stamps describe files of the old one and
    // could make unread notes look current. A new id or an unchanged path drops nothing.
    if (stored && *stored != root_text) {
        // No transaction is opened here: a caller who needs this delete and the insert below to
        // stand or fall together has to supply one.
        auto dropped =
            connection.run("DELETE FROM heading_index_notes WHERE workspace_id=?1", workspace_id);
        if (!dropped) {
            return dropped;
        }
    }
    // The conflict clause settles only a repeated id, by storing the new path. Any other failure
    // is returned under the path-taken prefix, followed by the database's own message.
    auto registered = connection.run("INSERT INTO workspaces(id,path) VALUES(?1,?2) "
                                     "ON CONFLICT(id) DO UPDATE SET path=excluded.path",
                                     workspace_id,
                                     root_text);
    if (!registered) {
        return fail(std::string(WORKSPACE_PATH_TAKEN_PREFIX) + registered.error().message);
    }
    return {};
}

Result<std::optional<NoteStamp>> read_indexed_note_stamp(Connection& connection,
                                                         const std::string& workspace_id,
                                                         const std::string& note_path) {
    auto statement = connection.query("SELECT modified_secs,modified_nanos,byte_size FROM "
                                      "heading_index_notes WHERE workspace_id=?1 AND note_path=?2",
                                      workspace_id,
                                      note_path);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    // A note without a row is no error: the result then holds an empty optional.
    return statement->first_row([](const Statement& row) { return stamp_from(row, 0); });
}

namespace {

// The first text after every text that starts with `prefix` (which ends in a
// separator), so a range on the primary key finds the paths below a folder.
std::string after_prefix(std::string_view prefix) {
    std::string bound(prefix);
    // A 0xFF byte cannot be raised, so trailing ones are dropped and the byte before them is
    // raised instead. Usually just the separator changes: "notes/" becomes "notes0", as '0' (0x30)
    // follows '/' (0x2F).
    while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF) {
        bound.pop_back();
    }
    if (!bound.empty()) {
        bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
    }
    return bound;
}

// `select` (which ends in "WHERE workspace_id=?1") over the workspace's
// rows, or only those whose path starts with `prefix`.
Result<Statement> query_notes_below(Connection& connection,
                                    std::string_view select,
                                    const std::string& workspace_id,
                                    std::string_view prefix) {
    // An empty prefix needs its own path: its upper bound would be empty too, and no text sorts
    // below the empty text.
    if (prefix.empty()) {
        return connection.query(select, workspace_id);
    }
    // The range includes the prefix and excludes the bound. Unlike LIKE, it takes "%" and "_" in
    // folder names literally, but it relies on note_path comparing byte by byte, as SQLite's
    // default collation does.
    return connection.query(std::string(select) + " AND note_path>=?2 AND note_path<?3",
                            workspace_id,
                            std::string(prefix),
                            after_prefix(prefix));
}

}  // namespace

Result<StoredStamps> read_indexed_note_stamps(Connection& connection,
                                              const std::string& workspace_id,
                                              std::string_view prefix) {
    auto statement = query_notes_below(connection,
                                       "SELECT note_path,modified_secs,modified_nanos,byte_size "
                                       "FROM heading_index_notes WHERE workspace_id=?1",
                                       workspace_id,
                                       prefix);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    // Returned only once the last row has been read. An error on the way discards the whole map,
    // since in a partial one the notes left out would look unindexed.
    StoredStamps stamps;
    for (;;) {
        auto more = statement->step();
        if (!more) {
            return tl::make_unexpected(more.error());
        }
        if (!*more) {
            return stamps;
        }
        auto path = statement->text(0);
        if (!path) {
            return tl::make_unexpected(path.error());
        }
        auto stamp = stamp_from(*statement, 1);
        if (!stamp) {
            return tl::make_unexpected(stamp.error());
        }
        stamps.insert_or_assign(std::move(*path), *stamp);
    }
}

Result<std::vector<std::string>> read_indexed_note_paths(Connection& connection,
                                                         const std::string& workspace_id,
                                                         std::string_view prefix) {
    auto statement = query_notes_below(connection,
                                       "SELECT note_path FROM heading_index_notes WHERE "
                                       "workspace_id=?1",
                                       workspace_id,
                                       prefix);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->all_rows([](const Statement& row) { return row.text(0); });
}

Result<std::vector<markdown::NoteHeading>> read_note_headings(Connection& connection,
                                                              const std::string& workspace_id,
                                                              const std::string& note_path) {
    // heading_from reads these columns by position, so their order must stay. An empty list can
    // mean a note without headings or one not indexed; read_indexed_note_stamp tells the two
    // apart, as write_rows stores a stamp in both cases where a note was written.
    auto statement = connection.query("SELECT ordinal,text,level,anchor FROM note_headings WHERE "
                                      "workspace_id=?1 AND note_path=?2 ORDER BY ordinal",
                                      workspace_id,
                                      note_path);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->all_rows(heading_from);
}

Result<void> remove_heading_workspace(Connection& connection, const std::string& workspace_id) {
    return connection.run("DELETE FROM workspaces WHERE id=?1", workspace_id);
}

// All four statements are compiled up front, so a failure to prepare one shows before any note is
// written, and each is then reused from note to note. The writer goes on using `connection`, which
// must outlive it.
Result<NoteRowWriter> NoteRowWriter::prepare(Connection& connection, std::string workspace_id) {
    auto upsert_note = connection.prepare(UPSERT_NOTE);
    if (!upsert_note) {
        return tl::make_unexpected(upsert_note.error());
    }
    auto delete_headings = connection.prepare(DELETE_HEADINGS);
    if (!delete_headings) {
        return tl::make_unexpected(delete_headings.error());
    }
    auto insert_heading = connection.prepare(INSERT_HEADING);
    if (!insert_heading) {
        return tl::make_unexpected(insert_heading.error());
    }
    auto delete_note = connection.prepare(DELETE_NOTE);
    if (!delete_note) {
        return tl::make_unexpected(delete_note.error());
    }
    return NoteRowWriter(connection,
                         std::move(workspace_id),
                         std::move(*upsert_note),
                         std::move(*delete_headings),
                         std::move(*insert_heading),
                         std::move(*delete_note));
}

Result<void> NoteRowWriter::write(const std::string& note_path,
                                  const NoteStamp& stamp,
                                  const std::vector<markdown::NoteHeading>& headings) {
    // Stamp and headings have to change together: a new stamp left beside old headings would make
    // the note look up to date. Each note gets its own transaction, so a failing one does not undo
    // those written before it.
    return in_transaction(
        *m_connection, Begin::Deferred, [&] { return write_rows(note_path, stamp, headings); });
}

Result<void> NoteRowWriter::write_rows(const std::string& note_path,
                                       const NoteStamp& stamp,
                                       const std::vector<markdown::NoteHeading>& headings) {
    // Reset before use, not after: a failed step leaves the statement to be
    // reset, and the next note must find it ready.
    m_upsert_note.reset();
    auto done = m_upsert_note.bind_all(
        m_workspace_id, note_path, stamp.modified_secs, stamp.modified_nanos, stamp.byte_size);
    // `done` carries the first failure: a failed bind skips the run, and the early return hands
    // the error to in_transaction.
    if (done) {
        done = m_upsert_note.run();
    }
    if (!done) {
        return done;
    }
    // The old headings go before the new ones come, so a note that shrank from five headings to
    // three keeps no leftovers and the ordinals are free again. With no new headings only the
    // stamp remains, marking the note as indexed.
    m_delete_headings.reset();
    done = m_delete_headings.bind_all(m_workspace_id, note_path);
    if (done) {
        done = m_delete_headings.run();
    }
    if (!done) {
        return done;
    }
    for (const markdown::NoteHeading& heading : headings) {
        // One statement serves all the headings, so it is reset on each round, and all six
        // parameters are bound afresh.
        m_insert_heading.reset();
        done = m_insert_heading.bind_all(m_workspace_id,
                                         note_path,
                                         static_cast<std::int64_t>(heading.ordinal),
                                         heading.text,
                                         static_cast<std::int64_t>(heading.level),
                                         heading.anchor);
        if (done) {
            done = m_insert_heading.run();
        }
        if (!done) {
            return done;
        }
    }
    return {};
}

Result<void> NoteRowWriter::remove(const std::string& note_path) {
    // Reset before use for the same reason as in write_rows. A single DELETE is atomic by itself
    // in SQLite, so no transaction is opened around it.
    m_delete_note.reset();
    auto done = m_delete_note.bind_all(m_workspace_id, note_path);
    if (done) {
        done = m_delete_note.run();
    }
    return done;
}

}  // namespace vellaris::sqlite
