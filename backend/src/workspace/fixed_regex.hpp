#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellaris::workspace {

/// One match: byte offsets into the searched text, half-open.
struct RegexMatch {
    static constexpr std::size_t MAX_GROUPS = 3;
    static constexpr std::size_t UNSET = static_cast<std::size_t>(-1);

    std::size_t start = 0;
    std::size_t end = 0;
    /// Start and end of each capture group from 1; UNSET when it took no part.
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

/// A regular expression fixed at build time, compiled with Unicode classes
/// (`\s`, `\d`, `\w`, `\p{..}`), "$" only at the very end and LF newlines.
/// Keep each one in a function-local static so it compiles once, on first use.
class FixedRegex {
public:
    /// Compiles the pattern; one that does not compile stops the program with
    /// `failure_message`, since the program cannot work without it.
    FixedRegex(std::string_view pattern, std::string_view failure_message);
    ~FixedRegex();
    FixedRegex(const FixedRegex&) = delete;
    FixedRegex& operator=(const FixedRegex&) = delete;

    /// The leftmost match that starts at or after `start`. Anchors and
    /// look-behind still see the whole text. Invalid UTF-8 never matches; a
    /// search past the engine's match limit answers no match.
    std::optional<RegexMatch> find(std::string_view text, std::size_t start = 0) const;

    /// The match that starts exactly at `start`, if there is one.
    std::optional<RegexMatch> match_at(std::string_view text, std::size_t start) const;

    const std::string& pattern() const { return m_pattern; }

private:
    static std::optional<RegexMatch>
    search(const void* code, bool jit, std::string_view text, std::size_t start);

    std::string m_pattern;
    std::string m_failure_message;
    // pcre2_code_8, kept out of the header.
    void* m_code = nullptr;
    bool m_jit = false;  // compiled to machine code
    // An anchored copy, compiled on the first match_at: an anchored search
    // of the floating code would leave the JIT.
    mutable std::once_flag m_anchored_once;
    mutable void* m_anchored_code = nullptr;
    mutable bool m_anchored_jit = false;
};

}  // namespace vellaris::workspace
