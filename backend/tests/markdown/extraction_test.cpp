/*
 * Checks how a note is taken apart: frontmatter is split from the body, then wikilinks, tags,
 * tasks and image addresses are collected, and extract_note puts these steps together. Code and
 * Markdown links are found as byte ranges whose end lies one past the last byte. Tag search and
 * link ranges are also compared with slower, simpler searches on random texts from fixed seeds.
 * The last tests cover the tag name pattern and what happens when a pattern does not compile.
 */
#include "markdown/notes/extraction.hpp"

#include <random>

#include "markdown/notes/patterns.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitFrontmatter, TakesOnlyABlockThatOpensTheText) {
    struct Case {
        std::string text;
        std::optional<std::string> frontmatter;
        std::string body;
    };
    // Without a frontmatter block the body is the whole text, byte order marks included. One
    // leading mark is dropped, while two prevent a match. The block closes at a line break
    // followed by three dashes, whatever comes next: "----" leaves "-\nbody". One line break after
    // the close is removed, so a blank line there survives as "\nbody". CRLF inside the block
    // turns into LF, and a block with nothing between its dashes is no frontmatter.
    const Case cases[] = {
        {"---\ntitle: a\n---\nbody", "title: a", "body"},
        {"---\na\nb: c\n---", "a\nb: c", ""},
        {"---\n---\nbody", std::nullopt, "---\n---\nbody"},
        {" ---\na\n---\n", std::nullopt, " ---\na\n---\n"},
        {"\xEF\xBB\xBF---\na\n---\nbody", "a", "body"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF---\na\n---\n",
         std::nullopt,
         "\xEF\xBB\xBF\xEF\xBB\xBF---\na\n---\n"},
        {"\n---\na\n---\n", std::nullopt, "\n---\na\n---\n"},
        {"---\r\ntitle: a\r\n---\r\nbody", "title: a", "body"},
        {"---\r\na: 1\r\nb: |\r\n  x\r\n---\r\n", "a: 1\nb: |\n  x", ""},
        {"---\na\n----\nbody", "a", "-\nbody"},
        {"---\na\n---more", "a", "more"},
        {"---  \n\n\nx: 1\n---\n\nbody", "x: 1", "\nbody"},
        {"---\nunterminated\nbody", std::nullopt, "---\nunterminated\nbody"},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FrontmatterSplit split = split_frontmatter(c.text);
        EXPECT_EQ(split.frontmatter, c.frontmatter);
        EXPECT_EQ(split.body, c.body);
    }
}

TEST(ExtractWikilinks, NamesNotesByPathAndKeepsKnownFileTypes) {
    struct Case {
        std::string text;
        Strings want;
    };
    // The alias begins at the last bar, so "a|b|c" names "a|b.md", and a heading after "#" is cut
    // off. A dot alone makes no file type: "Release 1.2" still gets ".md", while "image.png" stays
    // as it is. Blanks around a name are trimmed unless it already ends in ".md", as " name .md"
    // shows. Repeated links stay repeated.
    const Case cases[] = {
        {"[[Folder/Note]] [[Folder/Note.md]] [[Folder/Note|shown]] [[Folder/Note#Heading]]",
         {"Folder/Note.md", "Folder/Note.md", "Folder/Note.md", "Folder/Note.md"}},
        {"[[Note|Alias]] [[a|b|c]] [[Note.md#Part]] [[ Note ]]",
         {"Note.md", "a|b.md", "Note.md", "Note.md"}},
        {"[[#Part]] [[|x]] [[ ]] [[a\nb]]", {}},
        {"[[Release 1.2]] [[board.canvas]] [[image.png]] [[photo.xpng]] [[png]]",
         {"Release 1.2.md", "board.canvas.md", "image.png", "photo.xpng", "png.md"}},
        {"[[ name .md]] [[x # y]] [[Läuft über]]", {" name .md", "x.md", "Läuft über.md"}},
        {"`[[code]]` ```\n[[fenced]]\n``` [see [[inner]]](url) ![[[img]]](u) [[kept]]",
         {"kept.md"}},
        {"[[same]] [[same]]", {"same.md", "same.md"}},
        {"[[[[nested]]]]", {"nested.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_wikilinks(c.text, {}), c.want);
    }
    // File types passed in are compared with case, so "x.CANVAS" is still treated as a note.
    EXPECT_EQ(extract_wikilinks("[[board.canvas]] [[x.CANVAS]]", {"canvas"}),
              Strings({"board.canvas", "x.CANVAS.md"}));
}

TEST(ExtractInlineTags, TakesTagsAfterWhiteSpaceOutsideCodeAndLinks) {
    struct Case {
        std::string text;
        Strings want;
    };
    // A tag needs white space or the start of the text before its "#", so "#a#b" yields only "a".
    // The name ends at the first character that cannot belong to it: "#project/alpha." loses the
    // full stop. The ideographic space and the no-break space separate tags too.
    const Case cases[] = {
        {"#start and\n#line and a#not", {"start", "line"}},
        {"#123 # Heading #project/alpha. #a-b_c", {"123", "project/alpha", "a-b_c"}},
        {"`#code` ```\n#fenced\n``` [see #x](u) [#y](u) ![#z](u) #kept", {"kept"}},
        {"#日本 #Ünïcödé\u3000#wide\u00A0#nbsp", {"日本", "Ünïcödé", "wide", "nbsp"}},
        {"#a#b #c #c", {"a", "c", "c"}},
        {"#", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_inline_tags(c.text), c.want);
    }
}

TEST(ExtractInlineTags, AgreeWithASearchFromEveryOffsetOnRandomText) {
    // Tags are looked for only around "#"; a plain left-to-right search of
    // the pattern is the reference. U+180E is white space to the pattern.
    const std::vector<std::string> pieces = {
        "#", "#", " ", "a", "\u3000", "é", "\n", "/", "\u180E", "-", "\u00A0", "1"};
    // The pieces contain no backticks or brackets, so no code or link hides a tag and the bare
    // pattern can serve as reference. Listing "#" twice doubles its share.
    std::mt19937 random(42);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (std::size_t i = random() % 16; i > 0; --i) {
            text += pieces[random() % pieces.size()];
        }
        Strings want;
        std::size_t offset = 0;
        // Each match holds "#" and at least one more character, so the offset grows and the loop
        // ends.
        while (const auto match = tag_regex().find(text, offset)) {
            want.emplace_back(match->group(text, 1));
            offset = match->end;
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(extract_inline_tags(text), want);
    }
}

TEST(ExtractTasks, ListsWholeTaskLinesOutsideBacktickFences) {
    const std::string text = "- [x] done\n"
                             "  - [x] indented\r\n"
                             "- [ ] open\n"
                             "```\n"
                             "- [ ] fenced\n"
                             "```\n"
                             "~~~\n"
                             "- [ ] tilde fence does not count\n"
                             "~~~\n"
                             "`- [ ] code line`\n"
                             "- [X] capital\n"
                             "* [ ] star\n"
                             "- [x]\n"
                             "text - [ ] inside - [x] twice\n"
                             "- [ ]";
    // Lines keep their indentation but lose the "\r" of a CRLF ending. The last marker has no text
    // after it and is not listed, nor is the bare "- [x]". A line with both kinds of marker goes
    // into one list only, here the incomplete one, since "[ ]" comes first.
    const TaskLists tasks = extract_tasks(text);
    EXPECT_EQ(tasks.complete, Strings({"- [x] done", "  - [x] indented"}));
    EXPECT_EQ(
        tasks.incomplete,
        Strings(
            {"- [ ] open", "- [ ] tilde fence does not count", "text - [ ] inside - [x] twice"}));
    EXPECT_EQ(extract_tasks(""), TaskLists{});
    // A run of three backticks anywhere at a line's start flips the fence.
    EXPECT_EQ(extract_tasks("  ```js\n- [ ] in\n```\n- [ ] out\n").incomplete,
              Strings({"- [ ] out"}));
}

TEST(ExtractImageLinks, TakesOnlyWebAddressesOutsideCode) {
    // The relative path, the address with a blank in it and the image in a code span are left out;
    // an empty description does no harm.
    EXPECT_EQ(extract_image_links("![a](https://x.org/a.png) ![b](img/p.png) ![c](http://y/c d) "
                                  "`![d](https://code/d)` ![](http://e.org/e)"),
              Strings({"https://x.org/a.png", "http://e.org/e"}));
}

TEST(CollectNoteLinks, AddsFrontmatterLinksAndImagesOnlyOnce) {
    const std::string body = "[[a]] [[b]] [[a]] ![i](https://x/i.png) ![j](https://x/i.png)";
    // Body links come first and keep their repeats, hence "a.md" twice. Frontmatter links follow
    // if not yet present, which drops b and adds c once, and image addresses come last, each once.
    EXPECT_EQ(collect_note_links(body, "up: \"[[b]]\"\nnext: \"[[c]]\"\nalso: \"[[c]]\"", {}),
              Strings({"a.md", "b.md", "a.md", "c.md", "https://x/i.png"}));
    EXPECT_EQ(collect_note_links("", std::nullopt, {}), Strings{});
}

TEST(ExtractNote, TakesEverythingButFrontmatterLinksFromTheBody) {
    const NoteExtract note =
        extract_note("---\ntags: [x]\nsee: \"[[fm]]\"\n---\n#body [[b]]\n- [ ] t\n", {});
    EXPECT_EQ(note.frontmatter, "tags: [x]\nsee: \"[[fm]]\"");
    EXPECT_EQ(note.body, "#body [[b]]\n- [ ] t\n");
    // The body's link precedes the one from the frontmatter although it stands later in the note.
    // The "tags: [x]" entry does not show up among the tags below.
    EXPECT_EQ(note.links, Strings({"b.md", "fm.md"}));
    EXPECT_EQ(note.tags, Strings({"body"}));
    EXPECT_EQ(note.tasks.incomplete, Strings({"- [ ] t"}));
    EXPECT_EQ(note.stats.word_count, 6U);  // "-", "[" and "]" are words too
    EXPECT_EQ(note.stats.line_count, 2U);

    const NoteExtract empty = extract_note("", {});
    EXPECT_FALSE(empty.frontmatter.has_value());
    EXPECT_TRUE(empty.links.empty() && empty.tags.empty() && empty.tasks == TaskLists{});
}

TEST(CodeBlockRanges, CoverFencesAndSpansAndHalfAnUnclosedFence) {
    const std::string text = "a `b` ```\nc\n``` ``` d";
    // The last three backticks have no partner, so their first two pair up as an empty span, 16 to
    // 18, and the third stays outside.
    EXPECT_EQ(code_block_ranges(text), std::vector<ByteRange>({{2, 5}, {6, 15}, {16, 18}}));
}

// The scan as the rule states it, searching forward from each "(": the
// reference for the faster stretch-at-a-time search.
std::vector<ByteRange> reference_link_ranges(std::string_view text) {
    std::vector<ByteRange> ranges;
    // Positions of the "[" still open on this line, innermost last.
    std::vector<std::size_t> opens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            opens.clear();
            ++i;
            continue;
        }
        if (c == '\\') {
            // The escaped character is skipped unseen. If it is a line break, the open brackets
            // are therefore not cleared, and the faster search has to agree.
            i += 2;
            continue;
        }
        if (c == '[') {
            opens.push_back(i++);
            continue;
        }
        if (c != ']') {
            ++i;
            continue;
        }
        const bool before_parenthesis = i + 1 < text.size() && text[i + 1] == '(';
        if (!before_parenthesis) {
            // A "]" without "(" still uses up its "[", so in "[a [b] c](d)" the link starts at the
            // outer bracket.
            if (!opens.empty()) {
                opens.pop_back();
            }
            ++i;
            continue;
        }
        if (opens.empty()) {
            i += 2;
            continue;
        }
        const std::size_t p = opens.back();
        opens.pop_back();
        if (i + 2 >= text.size()) {
            break;
        }
        std::size_t j = i + 2;
        // Starts at 1 for the "(" already passed, so "(b(c)d)" ends at its second ")".
        std::size_t depth = 1;
        std::optional<std::size_t> close;
        while (j < text.size() && text[j] != '\n') {
            if (text[j] == '\\') {
                j += 2;
                continue;
            }
            if (text[j] == '(') {
                ++depth;
            } else if (text[j] == ')' && depth == 1) {
                close = j;
                break;
            } else if (text[j] == ')') {
                --depth;
            }
            ++j;
        }
        if (close) {
            // An image range begins at its "!". Scanning goes on behind the ")" with outer
            // brackets still open, so nested links come out inner first: "[a [b](c)](d)" gives 3
            // to 9, then 0 to 13.
            ranges.push_back({p > 0 && text[p - 1] == '!' ? p - 1 : p, *close + 1});
            i = *close + 1;
        } else {
            // Only "](" is skipped when no ")" closes the link, so links further on are still
            // found: "[a](b [c](d)" yields 6 to 12.
            i += 2;
        }
    }
    return ranges;
}

TEST(MarkdownLinkRanges, FindLinksImagesAndNestedLinks) {
    const std::pair<std::string, std::vector<ByteRange>> cases[] = {
        {"[a](b) ![c](d)", {{0, 6}, {7, 14}}},
        {"[a [b](c)](d)", {{3, 9}, {0, 13}}},
        {"[a](b(c)d) [e](f", {{0, 10}}},
        {"[a]\\(b) \\[c](d) [e](f\\)g)", {{16, 25}}},
        {"[a\n](b)", {}},
        {"[a](", {}},
        {"](x) [", {}},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(markdown_link_ranges(text), want);
    }
}

TEST(MarkdownLinkRanges, AgreeWithTheForwardSearchOnRandomText) {
    std::mt19937 random(20240501);
    // Seven of the nine characters mean something to the scan, so even texts of at most 39
    // characters often hit nesting, escapes and line breaks.
    const std::string alphabet = "[]()!\\\nab";
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 40, ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(markdown_link_ranges(text), reference_link_ranges(text));
    }
}

TEST(MarkdownLinkRanges, StayLinearOnALongLineOfOpenLinks) {
    std::string text;
    // Every "(" stays unclosed on one line of 600,000 bytes. Searching forward from each, as the
    // reference does, would take about 60 billion steps. No time limit is checked, so a quadratic
    // scan would show as a run that hardly ends.
    for (int i = 0; i < 200000; ++i) {
        text += "[](";
    }
    EXPECT_TRUE(markdown_link_ranges(text).empty());
}

TEST(FixedPatterns, ValidateTagNamesAgainstTheWholeText) {
    // Names are given without their "#". The "abc\n" row fails if the end of the pattern also
    // matches before a final line break.
    const std::pair<std::string, bool> cases[] = {
        {"abc", true},
        {"project/alpha-1_x", true},
        {"日本", true},
        {"abc\n", false},
        {"a b", false},
        {"", false},
        {"#abc", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tag_validation_regex().find(text).has_value(), valid);
    }
}

TEST(FixedPatterns, APatternThatDoesNotCompileStopsTheProgramWithItsMessage) {
    // The statement runs in a child process, so the test program itself survives, and the second
    // argument is matched against what the child writes to stderr.
    EXPECT_DEATH(Regex("(unclosed", "Failed to compile broken regex"),
                 "Failed to compile broken regex");
}

}  // namespace
}  // namespace vellaris::markdown
