#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "markdown/notes/outline.hpp"

namespace vellaris::workspace {

/// A note file's modification time and size, by which the editor tells
/// whether it changed.
struct NoteFileFingerprint {
    std::uint64_t modified = 0;
    std::uint32_t modified_nanos = 0;
    std::uint64_t size = 0;
};

/// The fingerprint of a file, or nothing for a folder or anything unreadable.
std::optional<NoteFileFingerprint> note_file_fingerprint(Runtime& runtime,
                                                         const std::filesystem::path& path);

/// Reads a note strictly as UTF-8 and lists its headings.
Result<std::vector<markdown::OutlineHeading>> get_note_outline(const std::filesystem::path& path);

ordered_json to_json(const NoteFileFingerprint& fingerprint);

}  // namespace vellaris::workspace
