#pragma once

#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "workspace/notes/batch_metadata.hpp"

namespace vellaris::workspace {

struct TagRenameArgs {
    std::string base_dir;
    std::string old_tag;
    std::string new_tag;
    bool include_children = false;
    std::vector<std::string> custom_extensions;
};

/// The records of every rewritten note, in walk order.
struct TagRenameResult {
    MarkdownFilesBatch records;
    std::vector<std::string> changed_file_ids;
};

ordered_json to_json(const TagRenameResult& result);

/// The ".md" notes below `base_dir` in walk order: depth first, a folder
/// before its contents, each folder's entries as the system lists them, no
/// links followed, the top-level `.files` and `.attachments` left out.
std::vector<std::string> walk_markdown_files(Runtime& runtime, const std::string& base_dir);

/// Renames a tag in every note's frontmatter "tags" list and inline tags,
/// writing only the notes that change (in place, as a note save does). A
/// note whose text or path is not valid UTF-8 is never rewritten: when it
/// would change, it is left out with one line on standard error. The first failing note, in walk
/// order, fails the whole command after every note was processed.
Result<TagRenameResult> rename_tag(Runtime& runtime, const TagRenameArgs& args);

}  // namespace vellaris::workspace
