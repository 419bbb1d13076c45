/*
 * Matches whole texts against PCRE2 patterns, and translates file globs into such patterns.
 * compile_glob walks the glob once from left to right, appending a regex piece for each wildcard,
 * class or literal, then hands the result to WholeRegex::compile. The pieces are built so that
 * wildcards stay within one path component, except for "**". matches adds the anchoring at both
 * ends, so the translated text carries none of its own.
 */
#include "host/whole_regex.hpp"

// Must come before pcre2.h is included: it selects the 8-bit functions, whose lengths and offsets
// count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

namespace vellaris::host {

// Owns the compiled pattern and frees it with the last shared_ptr that holds it; pcre2_code_free
// accepts null.
struct WholeRegex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

std::string pcre2_message(int error_code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

bool is_regex_special(char c) {
    return std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos;
}

// Copies the class that opens at glob[at] == '[', turning a leading '!' into
// '^'; a class never matches '/'. Answers the index after its ']'.
Result<std::size_t> translate_class(std::string_view glob, std::size_t at, std::string& out) {
    std::size_t end = at + 1;
    if (end < glob.size() && (glob[end] == '!' || glob[end] == '^')) {
        ++end;
    }
    // A ']' right after the opening or the negation is an ordinary member, so "[]a]" is one class
    // holding ']' and 'a'.
    if (end < glob.size() && glob[end] == ']') {
        ++end;
    }
    while (end < glob.size() && glob[end] != ']') {
        ++end;
    }
    if (end >= glob.size()) {
        return fail(fmt::format("Unclosed character class in the pattern {}", glob));
    }
    // The lookahead is needed because a negated class would otherwise accept '/': "[!a]" becomes
    // "(?!/)[^a]".
    out += "(?!/)[";
    std::size_t body = at + 1;
    if (glob[body] == '!' || glob[body] == '^') {
        out += '^';
        ++body;
    }
    for (std::size_t i = body; i < end; ++i) {
        // Both characters are escaped to stand for themselves; otherwise PCRE2 could read an
        // escape sequence or a POSIX class here.
        if (glob[i] == '\\' || glob[i] == '[') {
            out += '\\';
        }
        out += glob[i];
    }
    out += ']';
    return end + 1;
}

}  // namespace

Result<WholeRegex> WholeRegex::compile(std::string_view pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // PCRE2_DOLLAR_ENDONLY stops '$' from matching before a final newline, and PCRE2_UCP gives \w,
    // \d and the like their Unicode meaning.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                     pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY,
                                     &error_code,
                                     &error_offset,
                                     nullptr);
    if (code == nullptr) {
        return fail(fmt::format("Invalid pattern {} at offset {}: {}",
                                pattern,
                                error_offset,
                                pcre2_message(error_code)));
    }
    auto owned = std::make_shared<Code>();
    owned->code = code;
    return WholeRegex(std::string(pattern), std::move(owned));
}

bool WholeRegex::matches(std::string_view text) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(m_code->code, nullptr);
    if (data == nullptr) {
        return false;
    }
    // Anchoring through options covers alternations without wrapping the pattern: "a|ab" matches
    // "ab", since a first branch that stops short is rejected and the next one tried.
    const int found = pcre2_match(m_code->code,
                                  reinterpret_cast<PCRE2_SPTR>(text.data()),
                                  text.size(),
                                  0,
                                  PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                                  data,
                                  nullptr);
    pcre2_match_data_free(data);
    // Invalid UTF-8 answers a negative error code: no match, never a pass.
    return found >= 0;
}

Result<WholeRegex> compile_glob(std::string_view glob, LiteralLeadingDot leading_dot) {
    const bool dot_literal = leading_dot == LiteralLeadingDot::Required;
    // One component that may not begin with '.', for "*" and "**" under the
    // literal-dot rule.
    const std::string any_component = dot_literal ? "(?:(?!\\.)[^/]*)" : "[^/]*";
    std::string out;
    std::size_t i = 0;
    while (i < glob.size()) {
        const bool component_start = i == 0 || glob[i - 1] == '/';
        const char c = glob[i];
        // "**" is special only as a whole component. In "a**" each star is handled on its own
        // below and stays within the component.
        if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*' && component_start &&
            (i + 2 == glob.size() || glob[i + 2] == '/')) {
            const bool last = i + 2 == glob.size();
            if (last) {
                // "a/**" also matches "a" itself: the '/' before it becomes optional.
                if (!out.empty() && out.back() == '/') {
                    out.pop_back();
                    out += dot_literal
                               ? fmt::format("(?:/{}(?:/{})*)?", any_component, any_component)
                               : std::string("(?:/.*)?");
                    // A lone "/**" still matches the root "/".
                    if (i == 1) {
                        out = dot_literal
                                  ? fmt::format("/(?:{}(?:/{})*)?", any_component, any_component)
                                  : std::string("/.*");
                    }
                } else {
                    out += dot_literal
                               ? fmt::format("(?:{}(?:/{})*)?", any_component, any_component)
                               : std::string(".*");
                }
                i += 2;
            } else {
                // "**/" matches zero or more whole components.
                out += dot_literal ? fmt::format("(?:{}/)*", any_component)
                                   : std::string("(?:[^/]*/)*");
                i += 3;
            }
            continue;
        }
        if (c == '*') {
            // The dot rule applies only where a component begins: "*.txt" then refuses ".txt",
            // while "a*" still matches "a.b".
            out += component_start && dot_literal ? "(?!\\.)[^/]*" : "[^/]*";
            ++i;
            continue;
        }
        if (c == '?') {
            out += component_start && dot_literal ? "[^/.]" : "[^/]";
            ++i;
            continue;
        }
        if (c == '[') {
            auto next = translate_class(glob, i, out);
            if (!next) {
                return tl::make_unexpected(next.error());
            }
            i = *next;
            continue;
        }
        // A backslash makes the next character literal, so "\*" matches a star. At the very end of
        // the glob it stands for itself and is escaped below.
        if (c == '\\' && i + 1 < glob.size()) {
            ++i;
        }
        if (is_regex_special(glob[i])) {
            out += '\\';
        }
        out += glob[i];
        ++i;
    }
    // The result holds the translated regex, so a compile error quotes that text and its offset,
    // not the glob's.
    return WholeRegex::compile(out);
}

}  // namespace vellaris::host
