/*
 * Walks a JSON text once, by recursive descent, and records the byte offset where each value and
 * key ends, so that an offset found by key or index can be turned into a line and column. The scan
 * checks no syntax and relies on the text having parsed already. The lookups work on the finished
 * tree and the text helpers need only their arguments.
 */
#include "lib/json_spans.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace vellaris {
namespace {

// One cursor, m_at, is shared by the whole recursion: each value() leaves it just past the value
// it read, where the caller goes on.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    JsonSpan value() {
        skip_space();
        JsonSpan span;
        const char first = peek();
        if (first == '{' || first == '[') {
            const char close = first == '{' ? '}' : ']';
            ++m_at;
            while (true) {
                skip_space();
                if (peek() == close || m_at >= m_text.size()) {
                    break;
                }
                if (close == '}') {
                    const std::size_t start = m_at;
                    const std::size_t key_end = string_end();
                    // The key is the raw text between the quotes, so one written with an escape is
                    // found only by that same spelling.
                    span.keys.emplace_back(m_text.substr(start + 1, key_end - start - 1));
                    span.key_ends.push_back(key_end);
                    skip_space();
                    ++m_at;  // ':'
                }
                span.items.push_back(value());
                skip_space();
                if (peek() == ',') {
                    ++m_at;
                }
            }
            span.end = m_at++;
        } else if (first == '"') {
            span.end = string_end();
        } else {
            while (m_at < m_text.size() &&
                   std::string_view(",]} \n\r\t").find(m_text[m_at]) == std::string_view::npos) {
                ++m_at;
            }
            // The cursor stands one past the token; the test for 0 keeps an empty text from
            // wrapping around.
            span.end = m_at == 0 ? 0 : m_at - 1;
        }
        return span;
    }

private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    void skip_space() {
        while (m_at < m_text.size() &&
               std::string_view(" \n\r\t").find(m_text[m_at]) != std::string_view::npos) {
            ++m_at;
        }
    }

    /// Skips the string at the cursor; the offset of its closing quote.
    std::size_t string_end() {
        ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            // An escape is skipped as a pair, so an escaped quote does not end the string and an
            // escaped backslash does not hide the closing quote.
            m_at += m_text[m_at] == '\\' ? 2 : 1;
        }
        return m_at++;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace

const JsonSpan* JsonSpan::last_item(std::string_view key) const {
    // Searching from the back picks the value that the parser keeps for a repeated key. An array
    // has no keys and gives null.
    for (std::size_t i = keys.size(); i > 0; --i) {
        if (keys[i - 1] == key) {
            return &items[i - 1];
        }
    }
    return nullptr;
}

std::optional<std::size_t> JsonSpan::repeat_end(std::string_view key) const {
    bool seen = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
            if (seen) {
                // For keys a, b, a this is key_ends[2], the closing quote of the second a.
                return key_ends[i];
            }
            seen = true;
        }
    }
    return std::nullopt;
}

JsonSpan scan_json_spans(std::string_view text) {
    return Scanner(text).value();
}

std::string json_position_text(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.empty() ? 0 : text.size() - 1);
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // Columns count bytes, not characters: offset 4 on a line starting at offset 2 is column 3.
    return fmt::format(" at line {} column {}", line, offset - line_start + 1);
}

std::string json_syntax_error_text(const std::string& message) {
    unsigned line = 0;
    unsigned column = 0;
    int consumed = 0;
    // NOLINTNEXTLINE(cert-err34-c): the numbers come from the reader's own text
    if (std::sscanf(
            message.c_str(), "parse error at line %u, column %u: %n", &line, &column, &consumed) ==
            2 &&
        consumed > 0) {
        // %n is not counted in sscanf's result, so consumed above 0 is what proves that the text
        // after the second number matched too.
        return fmt::format("{} at line {} column {}",
                           message.substr(static_cast<std::size_t>(consumed)),
                           line,
                           column);
    }
    return message;
}

}  // namespace vellaris
