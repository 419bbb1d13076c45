#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::host {

/// A compiled PCRE2 pattern that must match a whole text. The anchoring lives
/// in the match options (ANCHORED | ENDANCHORED), not in "^…$", so an
/// alternation such as "a|b" cannot match a prefix or a suffix alone.
class WholeRegex {
public:
    static Result<WholeRegex> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& pattern() const { return m_pattern; }

private:
    struct Code;
    WholeRegex(std::string pattern, std::shared_ptr<const Code> code)
        : m_pattern(std::move(pattern)), m_code(std::move(code)) {}

    std::string m_pattern;
    std::shared_ptr<const Code> m_code;
};

enum class LiteralLeadingDot { Required, NotRequired };

/// Translates a path glob ("*" within one component, "**" across components,
/// "?" and "[…]") to a whole-text regular expression.
Result<WholeRegex> compile_glob(std::string_view glob, LiteralLeadingDot leading_dot);

}  // namespace vellaris::host
