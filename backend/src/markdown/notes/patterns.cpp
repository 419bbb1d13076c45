#include "markdown/notes/patterns.hpp"

namespace vellaris::markdown {

const FixedRegex& frontmatter_regex() {
    static const FixedRegex regex(R"(^---\s*\n([\s\S]+?)\n---\n?)",
                                  "Failed to compile frontmatter regex");
    return regex;
}

const FixedRegex& link_regex() {
    static const FixedRegex regex(R"(\[\[([^\[\]\n]+)]])", "Failed to compile link regex");
    return regex;
}

const FixedRegex& link_cleanup_regex() {
    static const FixedRegex regex(R"(\|[^|]*$)", "Failed to compile link cleanup regex");
    return regex;
}

const FixedRegex& markdown_image_regex() {
    static const FixedRegex regex(R"(!\[[^\]]*\]\((https?://[^)\s]+)\))",
                                  "Failed to compile markdown image regex");
    return regex;
}

const FixedRegex& tag_regex() {
    static const FixedRegex regex(R"((?:^|\s)#([\p{L}\p{N}_/-]+))", "Failed to compile tag regex");
    return regex;
}

const FixedRegex& task_regex() {
    static const FixedRegex regex(R"(- \[( |x)\] )", "Failed to compile task regex");
    return regex;
}

const FixedRegex& code_block_regex() {
    static const FixedRegex regex(R"((```[\s\S]*?```)|(`[^`]*`))",
                                  "Failed to compile code block regex");
    return regex;
}

const FixedRegex& tag_validation_regex() {
    static const FixedRegex regex(R"(^[\p{L}\p{N}_/-]+$)",
                                  "Failed to compile tag validation regex");
    return regex;
}

const FixedRegex& heading_regex() {
    // "# C#" keeps its "#": a closing run needs white space before it.
    static const FixedRegex regex(R"(^(#{1,6})\s+(.+?)(?:\s+#+)?\s*$)",
                                  "Failed to compile heading regex");
    return regex;
}

const FixedRegex& escape_regex() {
    static const FixedRegex regex(R"(\\([*_\[#\+.!`\-\]]))", "Failed to compile escape regex");
    return regex;
}

}  // namespace vellaris::markdown
