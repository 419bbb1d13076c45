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

/// The records of a note from its split text; `timestamps` keeps its own id.
NoteRecordSet note_record_set(const std::string& id,
                              const FileEntry& entry,
                              FileTimestamps timestamps,
                              const SplitFile& split,
                              const std::vector<std::string>& custom_extensions);

/// Four parallel lists, one entry per note that yielded records.
struct MarkdownFilesBatch {
    std::vector<NoteMetadata> metadata;
    std::vector<NoteFrontmatter> frontmatter;
    std::vector<FileTimestamps> timestamps;
    std::vector<ContentStatsRow> stats;

    void append(NoteRecordSet records);
};

ordered_json to_json(const MarkdownFilesBatch& batch);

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
