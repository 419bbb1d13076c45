#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/result.hpp"
#include "workspace/file_records.hpp"

namespace vellaris::workspace {

using EntryAndTimestamps = std::pair<FileEntry, FileTimestamps>;

/// How a move numbers a taken name: a file before its extension ("Plan 1.md"),
/// a folder after its whole name ("Projects 1").
enum class MoveKind { File, Folder };

/// Moves the item `source` into the folder `target` (empty: the workspace
/// folder) under its name or the first free numbered one.
Result<EntryAndTimestamps> move_item(Runtime& runtime,
                                     MoveKind kind,
                                     const std::string& source,
                                     const std::string& target,
                                     const std::string& base_dir);

/// Renames the item `id` to `new_id`, which must be free: an existing item
/// is never replaced. `renamed` runs once the rename is done, before the
/// new entry is read.
Result<EntryAndTimestamps> rename_item(Runtime& runtime,
                                       const std::string& id,
                                       const std::string& new_id,
                                       const std::string& base_dir,
                                       const std::function<void()>& renamed);

/// Copies a file beside itself as "{stem}_copy.{ext}" (then "_copy_1", …),
/// a note's sharing keys left out.
Result<EntryAndTimestamps>
duplicate_file(Runtime& runtime, const std::string& id, const std::string& base_dir);

/// Copies a folder beside itself as "{name}_copy" (then "_copy_1", …), its
/// ".md" notes without their sharing keys; answers every item of the copy,
/// the new folder first, each folder followed by its children in reverse
/// listing order, each child followed by its own subtree.
Result<std::pair<std::vector<FileEntry>, std::vector<FileTimestamps>>>
duplicate_folder(Runtime& runtime, const std::string& id, const std::string& base_dir);

/// Copies a file or folder from anywhere, byte for byte, into the folder
/// `target_path` under its name or a free numbered one; answers the copy's path.
Result<std::string> copy_entity_to_workspace(Runtime& runtime,
                                             const std::string& source_path,
                                             const std::string& target_path);

}  // namespace vellaris::workspace
