/*
 * Holds the fixed patterns for note text, each in a function-local static, which the language
 * initialises once even when several threads arrive together. Callers rely on the numbered groups
 * as well as on the whole match.
 */
#include "markdown/notes/patterns.hpp"

namespace vellaris::markdown {

// The block ends at the first closing line, since group 1 is lazy. That group leaves out the line
// end before the closing dashes.
const Regex& frontmatter_regex() {
    // A byte-order mark may stand before the block; CR LF line ends close it too.
    static const Regex regex(R"(^\x{FEFF}?---\s*\n([\s\S]+?)\r?\n---(?:\r?\n)?)",
                             "Failed to compile frontmatter regex");
    return regex;
}

const Regex& link_regex() {
    static const Regex regex(R"(\[\[([^\[\]\n]+)]])", "Failed to compile link regex");
    return regex;
}

const Regex& link_cleanup_regex() {
    static const Regex regex(R"(\|[^|]*$)", "Failed to compile link cleanup regex");
    return regex;
}

const Regex& markdown_image_regex() {
    static const Regex regex(R"(!\[[^\]]*\]\((https?://[^)\s]+)\))",
                             "Failed to compile markdown image regex");
    return regex;
}

const Regex& tag_regex() {
    static const Regex regex(R"((?:^|\s)#([\p{L}\p{N}_/-]+))", "Failed to compile tag regex");
    return regex;
}

const Regex& task_regex() {
    static const Regex regex(R"(- \[( |x)\] )", "Failed to compile task regex");
    return regex;
}

// The fenced form must come first, or two of its backticks would match as an empty inline span.
const Regex& code_block_regex() {
    static const Regex regex(R"((```[\s\S]*?```)|(`[^`]*`))", "Failed to compile code block regex");
    return regex;
}

const Regex& tag_validation_regex() {
    static const Regex regex(R"(^[\p{L}\p{N}_/-]+$)", "Failed to compile tag validation regex");
    return regex;
}

const Regex& escape_regex() {
    static const Regex regex(R"(\\([*_\[#\+.!`\-\]]))", "Failed to compile escape regex");
    return regex;
}

}  // namespace vellaris::markdown
