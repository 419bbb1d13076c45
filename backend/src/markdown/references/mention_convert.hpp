#pragma once

// Turns one plain-text mention into a wiki link, after checking that the
// mention still stands where the interface saw it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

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

/// The note's valid UTF-8 `text` with the mention at the request's place
/// (line from 1, column and length in code points) turned into a link to the
/// target, or nothing when the text there is no longer the expected one.
std::optional<std::string> link_mention(std::string_view text,
                                        const ConvertMentionRequest& request);

/// The answer when the mention no longer stands where it was seen.
ConvertMentionResult stale_mention();

ordered_json to_json(const ConvertMentionResult& result);

}  // namespace vellaris::markdown
