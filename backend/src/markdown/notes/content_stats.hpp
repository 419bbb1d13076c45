#pragma once

#include <cstdint>
#include <string_view>

#include "lib/json.hpp"

namespace vellaris::markdown {

/// How long a text is: words, characters, lines and the reading time.
struct ContentStats {
    std::uint64_t word_count = 0;
    std::uint64_t char_count = 0;  ///< Unicode scalar values
    std::uint64_t line_count = 0;
    std::uint64_t reading_time_secs = 0;  ///< at 200 words a minute

    bool operator==(const ContentStats&) const = default;
};

/// Pure and total: words are the pieces between White_Space characters.
ContentStats compute_content_stats(std::string_view text);

ordered_json to_json(const ContentStats& stats);

}  // namespace vellaris::markdown
