#pragma once

// The heading index's rows: which paths are notes, the stored stamps, and the
// statements that register a workspace and write, delete and read a note's
// rows. The file work and the walks live in heading_sync.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/result.hpp"
#include "markdown/notes/headings.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

inline constexpr std::string_view NOTE_PATH_NOT_RELATIVE_TEXT =
    "notePath must be workspace-relative";
inline constexpr std::string_view NOTE_PATH_OUTSIDE_TEXT =
    "notePath resolves outside the workspace";
inline constexpr std::string_view WORKSPACE_PATH_TAKEN_PREFIX =
    "workspace path is already registered: ";

/// A note file's stamp: modification time (seconds since 1970 and the
/// nanoseconds beyond them; 0 and 0 before 1970) and length in bytes.
struct NoteStamp {
    std::int64_t modified_secs = 0;
    std::int64_t modified_nanos = 0;
    std::int64_t byte_size = 0;

    bool operator==(const NoteStamp&) const = default;
};

/// Stored stamps by note path, for one workspace.
using StoredStamps = std::unordered_map<std::string, NoteStamp>;

/// Refuses a path that is absolute or rooted, holds a drive prefix or a ".."
/// component (either slash separates, so another system's spellings are
/// refused too); an empty path and "." components pass.
Result<void> check_note_path(std::string_view note_path);

/// Whether a file name is a Markdown note: its extension (after the last
/// ".", when that is not the name's first character) is "md" in any case.
bool is_markdown_note_name(std::string_view file_name);

/// Whether a walk takes the entry at `relative` (its path below the root,
/// '/'-separated; empty for the root): inside `.vellaris` only the folder
/// itself and its `inbox`; no `node_modules`; no name beginning with "."
/// except a top-level `.templates`.
bool is_indexable_relative_path(std::string_view relative);

/// Records the workspace under its canonical root; registered before under
/// another root, it loses its notes' rows first.
Result<void> register_heading_workspace(Connection& connection,
                                        const std::string& workspace_id,
                                        const std::string& root_text);

/// The stored stamp of one note, if it has a row.
Result<std::optional<NoteStamp>> read_indexed_note_stamp(Connection& connection,
                                                         const std::string& workspace_id,
                                                         const std::string& note_path);

/// Every stored stamp of the workspace, or of the paths that start with
/// `prefix` (a folder's key and its separator), read with one query.
Result<StoredStamps> read_indexed_note_stamps(Connection& connection,
                                              const std::string& workspace_id,
                                              std::string_view prefix = {});

/// Every stored note path of the workspace, or those that start with `prefix`.
Result<std::vector<std::string>> read_indexed_note_paths(Connection& connection,
                                                         const std::string& workspace_id,
                                                         std::string_view prefix = {});

/// The stored headings of one note in ascending ordinal.
Result<std::vector<markdown::NoteHeading>> read_note_headings(Connection& connection,
                                                              const std::string& workspace_id,
                                                              const std::string& note_path);

/// Deletes every row of the workspace (its registration, notes and headings).
Result<void> remove_heading_workspace(Connection& connection, const std::string& workspace_id);

/// Writes and deletes single notes' rows with statements prepared once, so a
/// sync of many notes prepares nothing per note.
class NoteRowWriter {
public:
    static Result<NoteRowWriter> prepare(Connection& connection, std::string workspace_id);

    /// Replaces the note's stamp and headings in one deferred transaction;
    /// on failure the note keeps its earlier rows.
    Result<void> write(const std::string& note_path,
                       const NoteStamp& stamp,
                       const std::vector<markdown::NoteHeading>& headings);

    /// Deletes the note's row; its headings go with it.
    Result<void> remove(const std::string& note_path);

private:
    NoteRowWriter(Connection& connection,
                  std::string workspace_id,
                  Statement upsert_note,
                  Statement delete_headings,
                  Statement insert_heading,
                  Statement delete_note)
        : m_connection(&connection), m_workspace_id(std::move(workspace_id)),
          m_upsert_note(std::move(upsert_note)), m_delete_headings(std::move(delete_headings)),
          m_insert_heading(std::move(insert_heading)), m_delete_note(std::move(delete_note)) {}

    Result<void> write_rows(const std::string& note_path,
                            const NoteStamp& stamp,
                            const std::vector<markdown::NoteHeading>& headings);

    Connection* m_connection;
    std::string m_workspace_id;
    Statement m_upsert_note;
    Statement m_delete_headings;
    Statement m_insert_heading;
    Statement m_delete_note;
};

}  // namespace vellaris::sqlite
