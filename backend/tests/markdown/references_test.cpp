/*
 * Checks that scanning a note finds wiki links to a target and plain mentions of its title, and
 * reports where they stand and which text surrounds them. The scan helper builds a query, runs the
 * scanner and reduces its hits to a small comparable struct, so the first two tests compare whole
 * vectors, order included. The last test calls the scanner directly, because it needs the block
 * and range that the struct leaves out.
 */
#include "markdown/references/references.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

// The position counts lines from 1 and columns from 0. The length of a link covers its brackets
// and alias, so [[Alpha]] is 9 long, while a mention is as long as the title found.
struct Hit {
    std::string kind;
    std::size_t line;
    std::size_t col;
    std::size_t length;

    bool operator==(const Hit&) const = default;
    // GoogleTest prints values through this operator, so a failed comparison reads like
    // "linked@1:22+9" instead of raw bytes. As a friend it is found by argument-dependent lookup.
    friend std::ostream& operator<<(std::ostream& out, const Hit& hit) {
        return out << hit.kind << "@" << hit.line << ":" << hit.col << "+" << hit.length;
    }
};

std::vector<Hit> scan(std::string_view text,
                      std::string_view target,
                      std::string_view title,
                      ReferenceOptions options = {}) {
    std::vector<Hit> out;
    for (const ReferenceHit& hit :
         scan_note_references(text, make_reference_query(target, title, options))) {
        out.push_back({hit.linked ? "linked" : "mention", hit.line, hit.col, hit.length});
    }
    return out;
}

TEST(ScanNoteReferences, FindsLinksThenWholeWordMentions) {
    struct Case {
        std::string text;
        std::string target;
        std::string title;
        std::vector<Hit> want;
    };
    // Word edges are judged by Unicode: a dash or hyphen ends a word, but an underscore, an
    // accented letter or an Arabic digit does not. Code spans, fenced code and ordinary Markdown
    // links give no mention. The path in a link ignores case while the heading after # does not,
    // and an empty title yields no mentions.
    const Case cases[] = {
        {"alpha, beta and (ALPHA)",
         "Alpha.md",
         "Alpha",
         {{"mention", 1, 0, 5}, {"mention", 1, 17, 5}}},
        {"Alphabet alpha_1 Über-Alpha2 Alphaé éAlpha Alpha٣", "Alpha.md", "Alpha", {}},
        {"x Alpha—y Über-Alpha",
         "Alpha.md",
         "Alpha",
         {{"mention", 1, 2, 5}, {"mention", 1, 15, 5}}},
        {"`Alpha` [Alpha](x.md) [[Alpha]] Alpha [[see Alpha here]]",
         "Alpha.md",
         "Alpha",
         {{"linked", 1, 22, 9}, {"mention", 1, 32, 5}}},
        {"```\nAlpha [[Alpha]]\n```\n", "Alpha.md", "Alpha", {}},
        // Two frontmatter links to the target: two hits, both at the first.
        {"---\ntitle: Alpha\nup: \"[[Alpha]]\"\nrel: \"[[alpha|A]]\"\n---\nbody",
         "Alpha.md",
         "Alpha",
         {{"linked", 3, 5, 9}, {"linked", 3, 5, 9}}},
        {"[[Folder/Note#Intro]] [[folder/note#Intro|x]] [[Folder/Note#intro]] [[Folder/Note]] "
         "[[Note]]",
         "Folder/Note.md#Intro",
         "",
         {{"linked", 1, 0, 21}, {"linked", 1, 22, 23}}},
        {"[[note]] [[Note.md|alias]] [[No\nte]] [[Note",
         "Note.md",
         "",
         {{"linked", 1, 0, 8}, {"linked", 1, 9, 17}}},
        // Code points, not bytes: seven accented letters and a space.
        {"ééééééé Alpha", "Alpha.md", "Alpha", {{"mention", 1, 8, 5}}},
        {"😀 alpha", "Alpha.md", "alpha", {{"mention", 1, 2, 5}}},
        {"Ärger! ÄRGER Ärgernis",
         "Ärger.md",
         "ärger",
         {{"mention", 1, 0, 5}, {"mention", 1, 7, 5}}},
        // U+0130 lower-cases to two code points, on both sides.
        {"İSTANBUL und istanbul", "x.md", "İstanbul", {{"mention", 1, 0, 8}}},
        {"\xE2\x84\xAA and k", "k.md", "k", {{"mention", 1, 0, 1}, {"mention", 1, 6, 1}}},
        {"", "Alpha.md", "Alpha", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scan(c.text, c.target, c.title), c.want);
    }
}

// The text holds two links and three mentions. A cap of 2 is used up by the links; a cap of 3 lets
// in the mention at column 0, listed after links that stand later in the line. With links switched
// off the count is 3, not 5, so the title inside brackets does not turn into a mention.
TEST(ScanNoteReferences, TheCapCountsBothKindsLinksFirst) {
    const std::string text = "alpha [[Alpha]] alpha [[Alpha]] alpha";
    EXPECT_EQ(scan(text, "Alpha.md", "Alpha", {true, true, 2, 10}),
              (std::vector<Hit>{{"linked", 1, 6, 9}, {"linked", 1, 22, 9}}));
    EXPECT_EQ(scan(text, "Alpha.md", "Alpha", {true, true, 3, 10}),
              (std::vector<Hit>{{"linked", 1, 6, 9}, {"linked", 1, 22, 9}, {"mention", 1, 0, 5}}));
    EXPECT_EQ(scan(text, "Alpha.md", "Alpha", {false, true, 32, 10}).size(), 3U);
    EXPECT_EQ(scan(text, "Alpha.md", "Alpha", {true, false, 32, 10}).size(), 2U);
}

TEST(ScanNoteReferences, ContextBlocksFollowTheHitLinesKind) {
    std::string paragraph;
    for (int i = 1; i <= 30; ++i) {
        paragraph += i == 15 ? "line Alpha\n" : "line " + std::to_string(i) + "\n";
    }
    struct Case {
        std::string text;
        std::size_t budget;
        std::string block;
        std::size_t range_start;
    };
    const Case cases[] = {
        {"para\n# Alpha\ntext", 10, "# Alpha", 2},
        {"- Alpha item\n  child\n    deeper\n  child2\nnot a child",
         10,
         "- Alpha item\n  child\n    deeper\n  child2",
         2},
        {"12. Alpha\n   a\n   b\n   c", 2, "12. Alpha\n   a", 4},
        {"plain\n> a\n> Alpha\n>c\n\n> other", 10, "> a\n> Alpha\n>c", 6},
        {"# H\npara one\nAlpha here\n- item", 10, "para one\nAlpha here", 9},
        {"a\n---\nAlpha\n  ---  x\n\nb", 10, "Alpha\n  ---  x", 0},
        // CRLF: the carriage returns stay, and "---" before one is no boundary.
        {"para Alpha\r\nmore\r\n---\r\nnext\r\n\r\nother",
         10,
         "para Alpha\r\nmore\r\n---\r\nnext\r",
         5},
        {paragraph,
         10,
         paragraph.substr(paragraph.find("line 11"),
                          paragraph.find("\nline 21") - paragraph.find("line 11")),
         37},
        {paragraph, 3, "line 14\nline Alpha\nline 16", 13},
        {paragraph, 0, "line Alpha", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Links are off, so the hit is a mention. The last row's budget of 0 is raised to 1 here
        // and expects the hit line alone.
        const auto hits = scan_note_references(
            c.text,
            make_reference_query(
                "Alpha.md", "Alpha", {false, true, 32, std::max<std::size_t>(1, c.budget)}));
        ASSERT_EQ(hits.size(), 1U);
        EXPECT_EQ(hits[0].block, c.block);
        EXPECT_EQ(hits[0].range_start, c.range_start);
        EXPECT_EQ(hits[0].range_end, c.range_start + 5);
    }
}

}  // namespace
}  // namespace vellaris::markdown
