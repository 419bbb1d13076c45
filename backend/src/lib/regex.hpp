#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris {

/// One match: byte offsets into the searched text, half-open.
struct RegexMatch {
    static constexpr std::size_t MAX_GROUPS = 3;
    static constexpr std::size_t UNSET = static_cast<std::size_t>(-1);

    std::size_t start = 0;
    std::size_t end = 0;
    /// Start and end of each capture group from 1 (the first MAX_GROUPS);
    /// UNSET when it took no part.
    std::array<std::size_t, 2 * MAX_GROUPS> groups{};

    bool has_group(std::size_t index) const { return groups[2 * (index - 1)] != UNSET; }
    std::size_t group_start(std::size_t index) const { return groups[2 * (index - 1)]; }
    std::size_t group_end(std::size_t index) const { return groups[2 * (index - 1) + 1]; }
    std::string_view group(std::string_view text, std::size_t index) const {
        return has_group(index)
                   ? text.substr(group_start(index), group_end(index) - group_start(index))
                   : std::string_view();
    }
};

/// A PCRE2 pattern with Unicode classes (`\s`, `\d`, `\w`, `\p{..}`), "$"
/// only at the very end and LF newlines, compiled to machine code where the
/// platform allows. Text that is not valid UTF-8 is searched safely: an
/// invalid sequence never matches anything. Copies share the compiled code.
class Regex {
public:
    /// A pattern written into the program. One that does not compile stops
    /// the program with `failure_message`, since the program cannot work
    /// without it. Keep each in a function-local static so it compiles once.
    Regex(std::string_view pattern, std::string_view failure_message);

    /// A pattern from outside the program (a user, a configuration): a
    /// pattern that does not compile answers "Invalid pattern {p} at offset
    /// {n}: {reason}", and every search runs under a match and a depth limit,
    /// so that no text can keep a thread busy; a search past a limit answers
    /// no match.
    static Result<Regex> compile(std::string_view pattern);

    /// The leftmost match that starts at or after `start`. Anchors and
    /// look-behind still see the whole text.
    std::optional<RegexMatch> find(std::string_view text, std::size_t start = 0) const;

    /// The match that starts exactly at `start`, if there is one.
    std::optional<RegexMatch> match_at(std::string_view text, std::size_t start) const;

    /// Whether the pattern matches the whole text. The anchoring lives in the
    /// match, not in "^…$", so an alternation such as "a|b" cannot match a
    /// prefix or a suffix alone.
    bool matches_whole(std::string_view text) const;

    const std::string& pattern() const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : m_code(std::move(code)) {}

    std::shared_ptr<const Code> m_code;
};

}  // namespace vellaris
