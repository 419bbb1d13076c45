#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::markdown::search {

/// Byte offsets of one match, half-open.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

/// A regular expression built from what a user typed, compiled once per
/// search with UTF and Unicode classes. Unlike the program's fixed patterns, a
/// pattern that does not compile is an ordinary error, and every match runs
/// under a match and depth limit: running into it is an error too, so a
/// catastrophic pattern ends the search quickly instead of stalling it.
class UserPattern {
public:
    /// Compiles `pattern`; the error is the engine's description.
    static Result<UserPattern> compile(std::string_view pattern);

    UserPattern(UserPattern&&) noexcept;
    UserPattern& operator=(UserPattern&&) noexcept;
    ~UserPattern();

    /// The leftmost match in `subject` at or after `start`; anchors and
    /// look-behind see the whole subject. The error is the engine's
    /// description of the limit that stopped it.
    Result<std::optional<Span>> find(std::string_view subject, std::size_t start = 0) const;

    Result<bool> is_match(std::string_view subject) const;

    /// Calls `visit(Span)` for every successive non-overlapping match from
    /// left to right. After an empty match the search moves on one character;
    /// an empty match right where the previous match ended is not reported.
    template <class Visit>
    Result<void> for_each_match(std::string_view subject, Visit visit) const {
        std::size_t start = 0;
        std::optional<std::size_t> last_end;
        while (start <= subject.size()) {
            auto found = find(subject, start);
            if (!found) {
                return tl::make_unexpected(found.error());
            }
            if (!*found) {
                break;
            }
            Span span = **found;
            if (span.start == span.end && last_end && span.start == *last_end) {
                // Empty right behind the previous match: look one character on.
                if (span.start >= subject.size()) {
                    break;
                }
                start = span.start + character_length(subject, span.start);
                continue;
            }
            visit(span);
            last_end = span.end;
            if (span.start == span.end) {
                if (span.end >= subject.size()) {
                    break;
                }
                start = span.end + character_length(subject, span.end);
            } else {
                start = span.end;
            }
        }
        return {};
    }

    /// The first match in a whole multi-line text, where "^" and "$" also
    /// match at line ends: a quick way to reach the lines that can hold a
    /// hit. Only present when that search cannot miss a line that `find` on
    /// the line alone would match; a match it reports may still span lines
    /// or fail on its line, so each candidate line is tested again.
    bool has_text_finder() const { return m_text_code != nullptr; }
    Result<std::optional<Span>> find_in_text(std::string_view text, std::size_t start) const;

    const std::string& pattern() const { return m_pattern; }

private:
    UserPattern() = default;
    static std::size_t character_length(std::string_view text, std::size_t offset);

    std::string m_pattern;
    void* m_code = nullptr;       // pcre2_code_8
    void* m_text_code = nullptr;  // the multi-line copy, when it is safe
};

/// `text` written as a pattern that matches it literally.
std::string escape_pattern(std::string_view text);

}  // namespace vellaris::markdown::search
