#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "lib/regex.hpp"

namespace vellaris::host {

// The three expressions a link preview reads a page with, as scanners that
// give exactly their matches in time linear in the text: a backtracking
// search makes an attempt at every "<meta", "<title" or letter of a hostile
// page, which costs tens of times an ordinary page. Every text must be valid
// UTF-8 (the page is decoded first), as the expressions then see it too.

/// The matches of `(?is)<meta\b[^>]*>` from left to right. Each match
/// stays valid until the next call; nullptr after the last.
class MetaTagScanner {
public:
    explicit MetaTagScanner(std::string_view text) : m_text(text) {}
    const RegexMatch* next();

private:
    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_done = false;
    RegexMatch m_match;
};

/// The matches of `(?is)\b([a-zA-Z_:.-]+)\s*=\s*["']([^"']*)["']` in one
/// tag from left to right; group 1 is the name, group 2 the value. Each
/// match stays valid until the next call (a match handed back by value cost
/// more than finding it); nullptr after the last.
class MetaAttributeScanner {
public:
    explicit MetaAttributeScanner(std::string_view tag) : m_text(tag) {}
    const RegexMatch* next();

private:
    // The first `"` or `'` at or after `from`, or the text's size. Each
    // quote's next place is remembered, so the tag is searched once.
    std::size_t closing_quote(std::size_t from);

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_done = false;
    std::array<std::size_t, 2> m_next_quote{};
    std::array<bool, 2> m_quote_known{};
    RegexMatch m_match;
};

/// The first match of `(?is)<title[^>]*>(.*?)</title>`; group 1 is the title.
std::optional<RegexMatch> find_title_element(std::string_view text);

}  // namespace vellaris::host
