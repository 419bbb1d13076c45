#pragma once

#include <cstddef>
#include <string_view>

namespace vellaris::markdown::search {

/// A line's bytes within its text, without its "\n" and a "\r" before it.
struct LineBounds {
    std::size_t start = 0;
    std::size_t end = 0;
};

/// The line that holds `offset` (which lies inside the text, or at the start
/// of an unfinished last line).
inline LineBounds line_around(std::string_view text, std::size_t offset) {
    const std::size_t before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    std::size_t end = text.find('\n', offset);
    if (end == std::string_view::npos) {
        return {start, text.size()};
    }
    if (end > start && text[end - 1] == '\r') {
        --end;
    }
    return {start, end};
}

/// The start of the line after the one that ends at `end` (as LineBounds
/// gives it), or the text's size when there is none.
inline std::size_t next_line_start(std::string_view text, std::size_t end) {
    const std::size_t newline = text.find('\n', end);
    return newline == std::string_view::npos ? text.size() : newline + 1;
}

/// Reads a text line by line: split at "\n", a "\r" right before it dropped,
/// no extra line after a final "\n", no line at all in an empty text.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : m_text(text) {}

    bool next(std::string_view& line) {
        LineBounds bounds;
        if (!next_bounds(bounds)) {
            return false;
        }
        line = m_text.substr(bounds.start, bounds.end - bounds.start);
        return true;
    }

    bool next_bounds(LineBounds& bounds) {
        if (m_offset >= m_text.size()) {
            return false;
        }
        bounds = line_around(m_text, m_offset);
        m_offset = next_line_start(m_text, bounds.end);
        return true;
    }

    /// Skips to the line that starts at `offset`.
    void seek(std::size_t offset) { m_offset = offset; }

private:
    std::string_view m_text;
    std::size_t m_offset = 0;
};

}  // namespace vellaris::markdown::search
