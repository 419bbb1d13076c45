#pragma once

#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "workspace/file_records.hpp"

namespace vellaris::workspace {

/// Where an imported file goes, and how a taken name is numbered.
enum class ImportKind {
    Media,  ///< `.attachments`, "photo (1).jpg"
    File,   ///< `.files`, "report-1.pdf"
};

/// Copies the file `file_path` from anywhere into the workspace's folder for
/// `kind`, under its own name or the first free numbered one, and answers the
/// copy's entry. The source is never changed and nothing existing is replaced.
Result<FileEntry> import_into_workspace(Runtime& runtime,
                                        ImportKind kind,
                                        const std::string& file_path,
                                        const std::string& workspace_path);

}  // namespace vellaris::workspace
