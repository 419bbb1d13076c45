#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace vellaris::markdown {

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

struct OutlineHeading {
    std::uint8_t level = 0;  ///< 1 to 6
    std::string text;
    std::uint32_t line = 0;  ///< from 1, over the whole file
};

/// The ATX headings of a text outside fenced blocks, with their line numbers.
std::vector<OutlineHeading> note_outline(std::string_view text);

/// Reads a note strictly as UTF-8 and lists its headings.
Result<std::vector<OutlineHeading>> get_note_outline(const std::filesystem::path& path);

ordered_json to_json(const NoteFileFingerprint& fingerprint);
ordered_json to_json(const OutlineHeading& heading);

}  // namespace vellaris::markdown
