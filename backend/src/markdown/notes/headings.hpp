#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace vellaris::markdown {

/// One heading of a note.
struct NoteHeading {
    std::string text;
    std::string anchor;         ///< unique among the note's anchors
    std::uint32_t ordinal = 0;  ///< position among the note's headings, from 0
    std::uint8_t level = 1;     ///< 1 to 6

    bool operator==(const NoteHeading&) const = default;
};

/// {ordinal, text, level, anchor}, as the heading index answers a heading.
ordered_json to_json(const NoteHeading& heading);

/// The headings of a note's body (frontmatter ignored), in document order.
/// Wiki links count as their label; the text is the heading's text with
/// white space collapsed, and the anchor is that text (or "heading" when it
/// is empty) made unique with "-1", "-2", ... Never fails.
std::vector<NoteHeading> extract_note_headings(std::string_view note_text);

}  // namespace vellaris::markdown
