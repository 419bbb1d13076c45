#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "workspace/file_records.hpp"
#include "workspace/raw_read.hpp"

namespace vellaris::workspace {

/// The four records one note contributes to a batch answer, all under one id.
struct NoteRecordSet {
    NoteMetadata metadata;
    NoteFrontmatter frontmatter;
    FileTimestamps timestamps;
    ContentStatsRow stats;
};

/// The records of a note from its split text, which they take over;
/// `timestamps` keeps its own id.
NoteRecordSet note_record_set(const std::string& id,
                              const FileEntry& entry,
                              FileTimestamps timestamps,
                              SplitFile split,
                              const std::vector<std::string>& custom_extensions);

/// One note's records as JSON rows. The texts are moved in, not copied, so
/// the worker that read a note builds its rows and a batch of thousands of
/// notes is assembled by moves alone.
struct NoteRows {
    ordered_json metadata;
    ordered_json frontmatter;
    ordered_json timestamps;
    ordered_json stats;
};

NoteRows to_rows(NoteRecordSet records);

/// Four parallel JSON lists, one row per note that yielded records.
struct MarkdownFilesBatch {
    ordered_json metadata = ordered_json::array();
    ordered_json frontmatter = ordered_json::array();
    ordered_json timestamps = ordered_json::array();
    ordered_json stats = ordered_json::array();

    void append(NoteRows rows);
};

/// The batch as the four-list answer; the lists are moved out.
ordered_json to_json(MarkdownFilesBatch&& batch);

/// The records of every listed file that exists, with an extension, in the
/// order of `file_ids` (an id given twice is listed twice). Only ".md" files
/// are read. A file that cannot be described or read is left out with one
/// "Error processing file: …" line on standard error. Ids are joined to
/// `directory` as given. Runs on a bounded set of workers, many files each.
MarkdownFilesBatch process_markdown_files(Runtime& runtime,
                                          const std::vector<std::string>& file_ids,
                                          const std::string& directory,
                                          const std::vector<std::string>& custom_extensions);

}  // namespace vellaris::workspace
