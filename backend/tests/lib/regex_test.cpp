/*
 * Checks whole-text, searching and anchored matching on valid and invalid UTF-8, and that bad or
 * costly patterns end in an error or a plain "no match".
 */
#include "lib/regex.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace vellaris {
namespace {

TEST(Regex, MatchesWholeTextsOnlyAndNeverInvalidUtf8) {
    const auto pattern = Regex::compile("a|b[0-9]*").value();
    struct Case {
        std::string text;
        bool whole;
    };
    const Case cases[] = {
        {"a", true},
        {"b123", true},
        {"ab", false},
        {"xb1", false},
        {"", false},
        {"b1\xFF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pattern.matches_whole(c.text), c.whole);
    }
    // Offsets count bytes and the end is exclusive: x, \xFF and the blank take 0 to 2, so "b12"
    // spans 3 to 6.
    const auto found = pattern.find("x\xFF b12", 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, 3U);
    EXPECT_EQ(found->end, 6U);
    // match_at tries the given offset only and does not search onward.
    EXPECT_FALSE(pattern.match_at("xb1", 0).has_value());
    EXPECT_TRUE(pattern.match_at("xb1", 1).has_value());
}

TEST(Regex, AnOutsidePatternIsCheckedAndBoundedNeverFatal) {
    EXPECT_EQ(Regex::compile("(unclosed").error().message,
              "Invalid pattern (unclosed at offset 9: missing closing parenthesis");
    // Catastrophic backtracking stops at the match limit instead of holding the thread.
    const auto nested = Regex::compile("(a+)+$").value();
    // The "!" keeps $ from matching, and each further "a" doubles the ways to split the run, so 40
    // of them are far too many to try.
    const std::string text = std::string(40, 'a') + "!";
    const auto start = std::chrono::steady_clock::now();
    // Hitting the limit looks like no match to the caller.
    EXPECT_FALSE(nested.find(text).has_value());
    EXPECT_FALSE(nested.matches_whole(text));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // More groups than a match reports still match.
    const auto many = Regex::compile("(a)(b)(c)(d)(e)").value();
    const auto found = many.find("xabcde");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->group("xabcde", 3), "c");
}

}  // namespace
}  // namespace vellaris
