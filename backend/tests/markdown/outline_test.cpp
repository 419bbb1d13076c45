/*
 * Checks the outline of a note: its "#" headings outside code fences, with line numbers and
 * levels. Results are joined into one string by outline_text and compared with the expected one,
 * for small notes first and then for very long heading lines.
 */
#include "markdown/notes/outline.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

std::string outline_text(std::string_view text) {
    std::string out;
    // Each heading becomes "line:level:text;", so a missing or extra one changes the string.
    for (const OutlineHeading& heading : note_outline(text)) {
        out += std::to_string(heading.line) + ":" + std::to_string(heading.level) + ":" +
               heading.text + ";";
    }
    return out;
}

TEST(NoteOutline, ListsAtxHeadingsOutsideFencesWithTheirLines) {
    // Lines count from 1 over the whole text, frontmatter and fences included. Closing signs are
    // dropped only after a blank: "# C#" keeps its sign, "F# and C# #" loses the last. Headings
    // without text are left out, unlike in extract_note_headings.
    const std::pair<std::string, std::string> cases[] = {
        {"# Title\ntext\n## Part ##\n###\n", "1:1:Title;3:2:Part;"},
        {"# Title\r\ntext\r\n## Part ##\r\n###\r\n", "1:1:Title;3:2:Part;"},
        {"# C#\n## F# and C# #\n# #hash\n# a # b", "1:1:C#;2:2:F# and C#;3:1:#hash;4:1:a # b;"},
        {"####### seven\n#word\n  # indented\n#\tTab\n###### six  \t", "4:1:Tab;5:6:six;"},
        {"# One\n```\n# not\n```\n# Two\n~~~\n# not\n~~~\n  ```js\n# not\n```\n# Three",
         "1:1:One;5:1:Two;12:1:Three;"},
        {"---\ntitle: x\n---\n# After frontmatter", "4:1:After frontmatter;"},
        {"#  \u3000 \n# \u00A0Wide\u3000", "2:1:Wide;"},
        {"", ""},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outline_text(text), want);
    }
}

// A heading line of any length is read in one pass, never given up halfway.
TEST(NoteOutline, KeepsHeadingsOfAnyLength) {
    // This is 3,145,728 characters, all in one heading.
    const std::string long_text(3 << 20, 'a');
    const std::string blanks(100000, ' ');
    const std::pair<std::string, std::string> cases[] = {
        {"# " + long_text + "\n## next", "1:1:" + long_text + ";2:2:next;"},
        {"# a" + blanks + "b" + blanks + "#\n", "1:1:a" + blanks + "b;"},
        {"# " + std::string(200000, '#') + " x", "1:1:" + std::string(200000, '#') + " x;"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text.size());
        // Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure message, and the
        // trace above gives just the size.
        EXPECT_TRUE(outline_text(text) == want);
    }
}

}  // namespace
}  // namespace vellaris::markdown
