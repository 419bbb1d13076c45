/*
 * Checks how wikilinks are rewritten after a note, heading or folder gets a new name, and the
 * scans that work needs. An old name in double brackets selects whole links, while a bare one is
 * taken as a folder prefix. The other tests pin where the body starts after the frontmatter, which
 * bytes are code, and when a link matches a wanted target. Offsets and ranges count bytes, with
 * range ends exclusive.
 */
#include "markdown/references/link_scan.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

TEST(RewriteWikilinks, FollowsRenamedNotesFoldersAndHeadings) {
    struct Case {
        std::string content;
        std::string old_link;
        std::string new_link;
        std::string want;
    };
    // An old link without a heading matches any heading and keeps it; one with a heading matches
    // only that heading and replaces it. Percent escapes are decoded before comparing, so "50%25
    // done" equals "50% done", while the incomplete "%2" stays as written. The alias starts at the
    // first bar here, unlike in extract_wikilinks, so "Plan.md.md|a|b" still names Plan and keeps
    // "a|b". In folder mode the link to the folder itself stays, and each link keeps its own slash
    // or backslash.
    const Case cases[] = {
        // Whole-link mode: path without case and ".md", heading and alias kept.
        {"see [[projects/plan.md#Goals|see]] x",
         "[[Projects/Plan]]",
         "[[Archive/Plan]]",
         "see [[Archive/Plan#Goals|see]] x"},
        {"[[Plan#Goals]] [[Plan#goals]] [[Plan]]",
         "[[Plan#Goals]]",
         "[[Plan#Aims]]",
         "[[Plan#Aims]] [[Plan#goals]] [[Plan]]"},
        {"[[Plan#Any heading]] [[Plan]] [[Planner]]",
         "[[Plan]]",
         "[[Done]]",
         "[[Done#Any heading]] [[Done]] [[Planner]]"},
        {"[[ Plan ]] [[Plan.md.md|a|b]]", "[[Plan]]", "[[New]]", "[[New]] [[New|a|b]]"},
        {"[[Plan#50%25 done]] [[Plan#50%2 x]]",
         "[[Plan#50% done]]",
         "[[Plan#Half]]",
         "[[Plan#Half]] [[Plan#50%2 x]]"},
        {"[[Über]] [[ÜBER]]", "[[über]]", "[[Neu]]", "[[Neu]] [[Neu]]"},
        {"[[[[Plan]]]] [[Pl\nan]] [[Plan]",
         "[[[[Plan]]]]",
         "[[X]]",
         "[[[[X]]]] [[Pl\nan]] [[Plan]"},
        // Folder-prefix mode: separators after the folder, ASCII case ignored.
        {"[[Projects/Plan]] [[projects\\Plan|x]] [[Projects]] [[ProjectsOld/Plan]]",
         "Projects",
         "Archive",
         "[[Archive/Plan]] [[Archive\\Plan|x]] [[Projects]] [[ProjectsOld/Plan]]"},
        {"[[Projects/Plan]] [[ProjectsX]]",
         "Projects/",
         "Archive/",
         "[[Archive/Plan]] [[ProjectsX]]"},
        // Protected: code and Markdown link texts in the body, never the frontmatter.
        {"---\nup: [[Plan]]\n---\n`[[Plan]]` [see [[Plan]]](u) [[Plan]]\n```\n[[Plan]]\n```\n",
         "[[Plan]]",
         "[[New]]",
         "---\nup: [[New]]\n---\n`[[Plan]]` [see [[Plan]]](u) [[New]]\n```\n[[Plan]]\n```\n"},
        {"~~~~ js\n[[Plan]]\n~~~\n~~~~\n[[Plan]]",
         "[[Plan]]",
         "[[New]]",
         "~~~~ js\n[[Plan]]\n~~~\n~~~~\n[[New]]"},
        {"``a ` [[Plan]]`` [[Plan]] ``x\n[[Plan]]",
         "[[Plan]]",
         "[[New]]",
         "``a ` [[Plan]]`` [[New]] ``x\n[[New]]"},
        // An unclosed frontmatter block is body: its code still protects.
        {"---\n`[[Plan]]`\n[[Plan]]", "[[Plan]]", "[[New]]", "---\n`[[Plan]]`\n[[New]]"},
        {"", "[[Plan]]", "[[New]]", ""},
        {"no links here", "[[Plan]]", "[[New]]", "no links here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content + " / " + c.old_link);
        EXPECT_EQ(rewrite_wikilinks(c.content, c.old_link, c.new_link), c.want);
    }
}

TEST(FrontmatterBodyOffset, ClosesOnThreeDashesAndALineEnd) {
    struct Case {
        std::string text;
        std::size_t want;
    };
    // The result is the offset of the first body byte, or 0 when no block closes. An opening line
    // only has to begin with three dashes, but a closing one must end right after them: "---x" is
    // passed over and the next "---" closes, giving 4 + 2 + 5 + 4 = 15. That differs from
    // split_frontmatter, which closes on "---more" and takes one byte order mark at most.
    const Case cases[] = {
        {"---\na: 1\n---\nbody", 13},
        {"---\r\na: 1\r\n---\r\nbody", 16},
        {"---\na\n---\rbody", 10},
        {"---\na\n---", 9},
        {"\xEF\xBB\xBF\xEF\xBB\xBF---\na\n---\nb", 16},
        {"---- title\na\n---\nb", 17},
        {"---\na\n---x\n---\nb", 15},
        {"---\na\n", 0},
        {"---\n", 0},
        {"---\nunclosed", 0},
        {" ---\na\n---\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(frontmatter_body_offset(c.text), c.want);
    }
}

TEST(CodeSpanRanges, FencesAtLineStartsAndInlineRunsOfEqualLength) {
    struct Case {
        std::string body;
        std::vector<ByteRange> want;
    };
    // A fence covers whole lines, from the indentation of its first to the line break of its last:
    // 8 + 5 + 8 bytes give 0 to 21. It closes only on a run at least as long as the opening one,
    // and without a close it reaches the end of the text. An inline span needs an equally long run
    // on the same line, so "``a`b``" is one span and the lone "`x" none.
    const Case cases[] = {
        {"a `b` c", {{2, 5}}},
        {"``a`b`` `x", {{0, 7}}},
        {"`a\nb`", {}},
        {"  ```js\ncode\n  ```  \nafter `x`", {{0, 21}, {27, 30}}},
        {"````\n```\n````\n", {{0, 14}}},
        {"~~~\nx", {{0, 5}}},
        {"x ```\ny```", {}},
        {"~~\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(code_span_ranges(c.body), c.want);
    }
}

TEST(WikilinkTargetMatches, ComparesPathsWithoutCaseAndHeadingsWithCase) {
    struct Case {
        std::string link;
        std::string wanted;
        bool want;
    };
    // A wanted heading must be present in the link, but a link's heading is ignored when none is
    // wanted. Folders count, so "Note" does not match "Folder/Note.md". Lowercasing may change the
    // length: "İ" becomes "i" plus a combining dot.
    const Case cases[] = {
        {"folder/note#Intro", "Folder/Note.md#Intro", true},
        {"Folder/Note#intro", "Folder/Note.md#Intro", false},
        {"Folder/Note", "Folder/Note.md#Intro", false},
        {"Folder/Note#Any", "Folder/Note.md", true},
        {"Note", "Folder/Note.md", false},
        {"note", "Note.md", true},
        {"Note.md", "Note.md", true},
        {"İ", "i\xCC\x87", true},
        {"x#a%2", "x#a%2", true},
        {"x#%FF", "x#%FF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link + " ~ " + c.wanted);
        EXPECT_EQ(wikilink_target_matches(c.link, c.wanted), c.want);
    }
}

}  // namespace
}  // namespace vellaris::markdown
