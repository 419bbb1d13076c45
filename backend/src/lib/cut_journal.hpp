#pragma once

// A file overwritten in place with a shorter text is written first and cut
// to its new length after: a process killed in between leaves the new text
// followed by the old one's tail. Before such a write a small record is made
// durable in the journal folder (one file per note, named by its device and
// inode): the old and new lengths and a hash of the new text and of the old
// tail. The next open of the note for reading or writing, or the next start,
// finds the record and makes the cut, but only while the file still holds
// exactly that mix; a file changed since is left alone and the record
// dropped. A save in progress holds a lock on its record, so no one finishes
// it under its feet. Without a journal folder (tools, library tests) shorter
// overwrites go unrecorded.

#include <filesystem>
#include <string_view>

#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// The journal's folder inside the application data folder.
inline constexpr std::string_view CUT_JOURNAL_FOLDER = "cut-journal";

/// Records shorter overwrites in `folder` from now on (creating it), and
/// first finishes or drops every record a killed process left there.
/// Failures answer the system's text; the journal is then not used.
Result<void> use_cut_journal(const std::filesystem::path& folder);

/// Stops recording in `folder`, when it is the one in use.
void stop_using_cut_journal(const std::filesystem::path& folder);

/// Whether the journal in use holds any record: a reader of many notes that
/// finds none may skip the check for each.
bool cut_journal_holds_records();

/// Finishes the cut a killed process left on the open file `fd`, if any;
/// a record of a save still running, or one that cannot be acted on now, is
/// left for later. Nothing is reported: the reader reads what is there.
void finish_interrupted_cut(int fd);

/// The record of one shorter overwrite, held from before its first byte
/// until its flush; removed when this goes away.
class CutRecord {
public:
    /// Makes the record durable for `fd` (its status `status`), whose
    /// `old_text` is about to be replaced by the shorter `new_text`. Without a
    /// journal folder the record is empty and nothing is written.
    static Result<CutRecord>
    begin(int fd, const struct stat& status, std::string_view old_text, std::string_view new_text);

    CutRecord() = default;
    CutRecord(CutRecord&&) = default;
    CutRecord& operator=(CutRecord&&) = delete;
    ~CutRecord();

private:
    std::filesystem::path m_path;
    UniqueFd m_fd;  ///< holds the lock
};

}  // namespace vellaris
