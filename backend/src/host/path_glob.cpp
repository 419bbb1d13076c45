/*
 * Turns a path glob into a regular expression, reading it once from left to right. Single
 * wildcards stay within one path component, and "**" crosses components when it stands as a whole
 * one. Under the literal-dot rule, wildcards do not match a dot that begins a component.
 */
#include "host/path_glob.hpp"

#include <string>

#include <fmt/format.h>

namespace vellaris::host {

namespace {

bool is_regex_special(char c) {
    return std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos;
}

// Copies the class that opens at glob[at] == '[', turning a leading '!' into
// '^'; a class never matches '/'. Answers the index after its ']'.
Result<std::size_t> translate_class(std::string_view glob, std::size_t at, std::string& out) {
    // Finds the end first, so an unclosed class fails before anything is added to out.
    std::size_t end = at + 1;
    if (end < glob.size() && (glob[end] == '!' || glob[end] == '^')) {
        ++end;
    }
    // A ']' right after the opening or the negation is a member, not the end: "[]a]" closes at its
    // last bracket.
    if (end < glob.size() && glob[end] == ']') {
        ++end;
    }
    while (end < glob.size() && glob[end] != ']') {
        ++end;
    }
    if (end >= glob.size()) {
        return fail(fmt::format("Unclosed character class in the pattern {}", glob));
    }
    // The lookahead is needed for negated classes, which would otherwise accept '/': "[!a]"
    // becomes "(?!/)[^a]".
    out += "(?!/)[";
    std::size_t body = at + 1;
    if (glob[body] == '!' || glob[body] == '^') {
        out += '^';
        ++body;
    }
    for (std::size_t i = body; i < end; ++i) {
        // Both characters are plain members in the glob but can have a meaning inside a regex
        // class.
        if (glob[i] == '\\' || glob[i] == '[') {
            out += '\\';
        }
        out += glob[i];
    }
    out += ']';
    return end + 1;
}

}  // namespace

Result<Regex> compile_glob(std::string_view glob, LiteralLeadingDot leading_dot) {
    const bool dot_literal = leading_dot == LiteralLeadingDot::Required;
    // One component that may not begin with '.', for "*" and "**" under the
    // literal-dot rule.
    const std::string any_component = dot_literal ? "(?:(?!\\.)[^/]*)" : "[^/]*";
    std::string out;
    std::size_t i = 0;
    while (i < glob.size()) {
        // Judged by the glob, not by out, whose last character may belong to a regex construct.
        const bool component_start = i == 0 || glob[i - 1] == '/';
        const char c = glob[i];
        // "**" must fill a whole component. In "a**" each star is handled alone below and does not
        // cross a '/'.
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
            // With the dot rule "*.txt" becomes "(?!\.)[^/]*\.txt", so ".txt" does not match.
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
        // The backslash makes the next character literal: "\*" matches a star. At the very end of
        // the glob it stands for itself.
        if (c == '\\' && i + 1 < glob.size()) {
            ++i;
        }
        if (is_regex_special(glob[i])) {
            out += '\\';
        }
        out += glob[i];
        ++i;
    }
    return Regex::compile(out);
}

}  // namespace vellaris::host
