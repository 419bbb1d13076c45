#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace vellaris::markdown {

struct OutlineHeading {
    std::uint8_t level = 0;  ///< 1 to 6
    std::string text;
    std::uint32_t line = 0;  ///< from 1, over the whole file
};

/// The ATX headings of a text outside fenced blocks, with their line numbers.
std::vector<OutlineHeading> note_outline(std::string_view text);

ordered_json to_json(const OutlineHeading& heading);

}  // namespace vellaris::markdown
