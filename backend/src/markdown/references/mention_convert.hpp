#pragma once

// Turns one plain-text mention into a wiki link, after checking that the
// mention still stands where the interface saw it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::markdown {

struct ConvertMentionRequest {
    std::string source_id;
    std::string target_id;
    std::uint64_t line = 0;
    std::uint64_t col = 0;
    std::uint64_t length = 0;
    std::string expected_text;
    std::string workspace_root;
};

struct ConvertMentionResult {
    bool success = false;
    std::optional<std::string> error;  ///< "invalid_range" or "stale"
    std::optional<std::uint64_t> new_col;
};

/// Whether the request names no range at all (line or length 0): answered
/// without touching the disk.
std::optional<ConvertMentionResult> invalid_mention_range(const ConvertMentionRequest& request);

/// Rereads the note, checks the text at the place and writes the note back
/// with the link in its place, through a temporary file renamed over it.
Result<ConvertMentionResult> convert_mention_in_file(const ConvertMentionRequest& request);

/// Writes `text` to ".{name}.tmp" beside the note, flushes it and renames it
/// over the note. A failed write removes the temporary file ("tmp write: …");
/// a failed rename leaves it in place ("rename: …").
Result<void> replace_note_through_temp_file(const std::filesystem::path& note,
                                            std::string_view text);

ordered_json to_json(const ConvertMentionResult& result);

}  // namespace vellaris::markdown
