/*
 * Checks the headings found in a note, with their level, plain text, anchor and position. A table
 * of notes runs through headings_of, which turns each result into one string so that a whole note
 * compares as a list, order and count included. A last test compares the fields of a single
 * heading directly.
 */
#include "markdown/notes/headings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

// One heading as "level|text|anchor"; ordinals are checked to count from 0.
std::vector<std::string> headings_of(std::string_view note) {
    std::vector<std::string> out;
    const auto headings = extract_note_headings(note);
    for (std::size_t i = 0; i < headings.size(); ++i) {
        // Positions are not part of the string built below, so this is where every note in the
        // table has them checked.
        EXPECT_EQ(headings[i].ordinal, i);
        out.push_back(std::to_string(headings[i].level) + "|" + headings[i].text + "|" +
                      headings[i].anchor);
    }
    return out;
}

// The name only labels a failure; the headings use the form that headings_of builds.
struct Case {
    const char* name;
    std::string note;
    std::vector<std::string> headings;
};

TEST(ExtractNoteHeadings, FollowsTheHeadingRules) {
    // An ordinary word to the reader of a note: headings that contain it, alone or with an X
    // attached, must keep it while the wikilinks beside it are still replaced.
    const std::string token = "REVUREDEREDUVADI";
    // Anchors repeat the text, case included, and take the first free number: for Plan, Plan,
    // Plan-1, Plan the second becomes Plan-1, so the third must be Plan-1-1 and the fourth Plan-2.
    // An empty heading uses "heading" as its base. In the blank label row the bar belongs to the
    // text, "See Project Plan|", and is not a separator. Eleven links in one heading catch a
    // replacement for number 1 that also hits the start of number 10. The NUL row passes its
    // length, 5, because a plain C string would end at the NUL.
    const Case cases[] = {
        {"atx heading", "# Title", {"1|Title|Title"}},
        {"no blank after the sign", "#Title", {}},
        {"seven signs", "####### Title", {}},
        {"setext levels", "Title\n=====\n\nSub\n---", {"1|Title|Title", "2|Sub|Sub"}},
        {"all six levels",
         "# a\n## b\n### c\n#### d\n##### e\n###### f",
         {"1|a|a", "2|b|b", "3|c|c", "4|d|d", "5|e|e", "6|f|f"}},
        {"closing signs", "## Done ##", {"2|Done|Done"}},
        {"frontmatter ignored", "---\n# not a heading\n---\n# Real", {"1|Real|Real"}},
        {"wiki link target", "## See [[Project Plan]]", {"2|See Project Plan|See Project Plan"}},
        {"wiki link label", "## See [[Project Plan|the plan]]", {"2|See the plan|See the plan"}},
        {"blank label falls back",
         "## See [[Project Plan| ]]",
         {"2|See Project Plan||See Project Plan|"}},
        {"escaped bar", "## a [[x\\|y]]", {"2|a y|a y"}},
        {"wiki link in a code span kept",
         "## Use `[[x]]` here",
         {"2|Use [[x]] here|Use [[x]] here"}},
        {"wiki link after a code span", "`[[a]]` text\n## b [[c|d]] `e`", {"2|b d e|b d e"}},
        {"wiki link in a code block is masked but no heading",
         "```\n[[x]]\n```\n# [[y|z]]",
         {"1|z|z"}},
        {"body already holds the token",
         "# " + token + " and [[a|b]]\n## " + token + "X [[c]]",
         {"1|" + token + " and b|" + token + " and b", "2|" + token + "X c|" + token + "X c"}},
        {"many links keep their numbers apart",
         "# [[a]] [[b]] [[c]] [[d]] [[e]] [[f]] [[g]] [[h]] [[i]] [[j]] [[k|K]]",
         {"1|a b c d e f g h i j K|a b c d e f g h i j K"}},
        {"emphasis, strikethrough and links count",
         "## Hello *big* ~~old~~ [world](https://example.org)",
         {"2|Hello big old world|Hello big old world"}},
        {"image description dropped", "# Logo ![a picture](logo.png) end", {"1|Logo end|Logo end"}},
        {"inline html dropped", "## Hi <b>there</b>", {"2|Hi there|Hi there"}},
        {"white space collapsed", "#    a    b\t\tc   ", {"1|a b c|a b c"}},
        {"unicode white space collapsed",
         "# a\xC2\xA0\xC2\xA0"
         "b\xE3\x80\x80"
         "c",
         {"1|a b c|a b c"}},
        {"mongolian vowel separator is no white space",
         "# a\xE1\xA0\x8E"
         "b",
         {"1|a\xE1\xA0\x8E"
          "b|a\xE1\xA0\x8E"
          "b"}},
        {"setext line break becomes a space", "a\nb\n===", {"1|a b|a b"}},
        {"hard break becomes a space", "a\\\nb\n===", {"1|a b|a b"}},
        {"attribute block kept",
         "# Title {#id .class}",
         {"1|Title {#id .class}|Title {#id .class}"}},
        {"anchors made unique",
         "# Plan\n# Plan\n# Plan-1\n# Plan",
         {"1|Plan|Plan", "1|Plan|Plan-1", "1|Plan-1|Plan-1-1", "1|Plan|Plan-2"}},
        {"same text twice", "# A\n## A", {"1|A|A", "2|A|A-1"}},
        {"anchors are case-sensitive", "# a\n# A", {"1|a|a", "1|A|A"}},
        {"empty headings", "#\n##\n###   ", {"1||heading", "2||heading-1", "3||heading-2"}},
        {"single tildes kept", "# a ~b~ c", {"1|a ~b~ c|a ~b~ c"}},
        {"double tildes strike", "# a ~~b~~ c", {"1|a b c|a b c"}},
        {"single tildes around emphasis", "# a ~*b*~ c", {"1|a ~b~ c|a ~b~ c"}},
        {"double tildes around a link", "# a ~~[b](u)~~ c", {"1|a b c|a b c"}},
        {"named entities",
         "# Fish &amp; chips &copy; &ngE;",
         {"1|Fish & chips \xC2\xA9 \xE2\x89\xA7\xCC\xB8|Fish & chips \xC2\xA9 "
          "\xE2\x89\xA7\xCC\xB8"}},
        {"unknown entity kept", "# a &bogus; b", {"1|a &bogus; b|a &bogus; b"}},
        {"numeric entities",
         "# &#65;&#x42;&#X43; &#0; &#x110000; &#xD800;",
         {"1|ABC \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD|ABC \xEF\xBF\xBD \xEF\xBF\xBD "
          "\xEF\xBF\xBD"}},
        {"nul becomes the replacement character",
         std::string("# a\0b", 5),
         {"1|a\xEF\xBF\xBD"
          "b|a\xEF\xBF\xBD"
          "b"}},
        {"code span text without backticks",
         "## run `make all` now",
         {"2|run make all now|run make all now"}},
        {"heading in a code block is none", "```\n# not\n```\n    # not either", {}},
        {"no headings", "just text\n\n- a list", {}},
        {"empty note", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole lists also catches headings that should not be there, which is what the
        // rows with an empty list rely on.
        EXPECT_EQ(headings_of(c.note), c.headings);
    }
}

TEST(ExtractNoteHeadings, AnswersEachFieldOfAHeading) {
    const auto headings = extract_note_headings("intro\n\n### Only one\n");
    // Stops the test when the list is empty, since reading element 0 would then be undefined.
    ASSERT_EQ(headings.size(), 1U);
    // The ordinal comes before the level: this is heading 0, at level 3. The paragraph above it
    // does not count, and the same words serve as text and anchor.
    EXPECT_EQ(headings[0], (NoteHeading{"Only one", "Only one", 0, 3}));
}

}  // namespace
}  // namespace vellaris::markdown
