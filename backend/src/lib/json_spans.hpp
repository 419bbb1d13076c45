#pragma once

// Where the values of a JSON text lie, so that a record that parsed as JSON
// but does not fit its type can be reported by line and column.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellaris {

/// One value of a JSON text: the offset of its last byte and, for objects and
/// arrays, its members' values in source order (with their keys for objects).
struct JsonSpan {
    std::size_t end = 0;
    std::vector<JsonSpan> items;
    std::vector<std::string> keys;  // as written between the quotes, escapes unread
    std::vector<std::size_t> key_ends;

    /// The last item written with this key.
    const JsonSpan* last_item(std::string_view key) const;
    /// Where the first repeat of this key ends.
    std::optional<std::size_t> repeat_end(std::string_view key) const;
};

/// The spans of a text that parsed as one JSON value.
JsonSpan scan_json_spans(std::string_view text);

/// " at line L column C" for the byte at `offset` (both counted from 1).
std::string json_position_text(std::string_view text, std::size_t offset);

/// The JSON reader's "parse error at line L, column C: what" as "what at line
/// L column C"; other texts unchanged.
std::string json_syntax_error_text(const std::string& message);

}  // namespace vellaris
