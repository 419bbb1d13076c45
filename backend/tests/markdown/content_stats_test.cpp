/*
 * Checks the word, character, line and reading-time counts of a note in two ways. A table pins
 * exact figures for chosen texts, and a random test compares words and characters with a plain
 * decoder that works one scalar value at a time. Line counts and reading times are covered by the
 * table alone.
 */
#include "markdown/notes/content_stats.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

std::string words(std::size_t count) {
    std::string text;
    // Only the first word has no blank before it, so count words take 2 * count - 1 characters,
    // and a count of 0 gives an empty text.
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "w" : " w";
    }
    return text;
}

TEST(ComputeContentStats, CountsWordsCharactersLinesAndReadingTime) {
    struct Case {
        std::string text;
        ContentStats want;
    };
    // Wanted values are words, characters, lines and seconds. A final line break adds no line: "a"
    // and "a\n" are both one line, "a\n\n" is two, and a lone "\r" ends none. Reading time fits
    // 200 words a minute, divided first and then cut to whole seconds: 4 words give 1.2, so 1, and
    // 410 / 200 * 60 falls just under 123 in double, so 122. Multiplying before dividing would
    // give 123. Literals such as "a\x0B" "b" are split because the hex escape would otherwise
    // swallow the b.
    const Case cases[] = {
        {"", {0, 0, 0, 0}},
        {"Hello  world\n", {2, 13, 1, 0}},
        {"日本語 テキスト", {2, 8, 1, 0}},
        {"a\u00A0b\u3000c", {3, 5, 1, 0}},
        {"a\u200Bb", {1, 3, 1, 0}},
        {"a\u0085b\u1680c\u2000d\u200Ae\u2028f\u2029g\u202Fh\u205Fi", {9, 17, 1, 2}},
        {"a\x0B"
         "b\x0C"
         "c\rd",
         {4, 7, 1, 1}},
        {"# Title", {2, 7, 1, 0}},
        {"well-known a,b", {2, 14, 1, 0}},
        {"a", {1, 1, 1, 0}},
        {"a\n", {1, 2, 1, 0}},
        {"a\nb", {2, 3, 2, 0}},
        {"a\n\n", {1, 3, 2, 0}},
        {"a\r\nb\r\n", {2, 6, 2, 0}},
        {"\n", {0, 1, 1, 0}},
        {"😀 x", {2, 3, 1, 0}},
        {words(3), {3, 5, 1, 0}},
        {words(4), {4, 7, 1, 1}},
        {words(200), {200, 399, 1, 60}},
        {words(410), {410, 819, 1, 122}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const ContentStats got = compute_content_stats(c.text);
        EXPECT_EQ(got.word_count, c.want.word_count);
        EXPECT_EQ(got.char_count, c.want.char_count);
        EXPECT_EQ(got.line_count, c.want.line_count);
        EXPECT_EQ(got.reading_time_secs, c.want.reading_time_secs);
    }
}

// Words and characters by decoding every scalar value, the plain way.
std::pair<std::uint64_t, std::uint64_t> reference_words_and_characters(const std::string& text) {
    // These are the 25 code points with the Unicode White_Space property. U+200B and U+180E are
    // not among them, so they count as parts of a word.
    const std::vector<char32_t> white_space = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    std::uint64_t words = 0;
    std::uint64_t characters = 0;
    bool after_space = true;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length, so the text must be valid UTF-8; a sequence cut
        // short would make the loop below read past the end.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For "é", C3 A9, that is 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const bool space =
            std::find(white_space.begin(), white_space.end(), code) != white_space.end();
        // A word is counted at its first character, which is why after_space starts out true: a
        // word at the very beginning has no white space before it.
        words += after_space && !space ? 1 : 0;
        after_space = space;
        ++characters;
        i += length;
    }
    return {words, characters};
}

TEST(ComputeContentStats, AgreesWithDecodingEveryCharacterOnRandomText) {
    const std::vector<std::string> pieces = {"a",
                                             "bc",
                                             " ",
                                             "\t",
                                             "\n",
                                             "é",
                                             "日",
                                             "😀",
                                             "\u00A0",
                                             "\u3000",
                                             "\u2028",
                                             "\u200B",
                                             "\u180E",
                                             "\u0085",
                                             "\u2009",
                                             "\u1680",
                                             "xyzw"};
    // With a fixed seed and plain remainders instead of a library distribution, every run builds
    // the same texts. Each piece holds whole characters, so any joining of them stays valid UTF-8.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (std::size_t i = random() % 24; i > 0; --i) {
            text += pieces[random() % pieces.size()];
        }
        SCOPED_TRACE(text);
        const ContentStats got = compute_content_stats(text);
        const auto [words, characters] = reference_words_and_characters(text);
        ASSERT_EQ(got.word_count, words);
        ASSERT_EQ(got.char_count, characters);
    }
}

}  // namespace
}  // namespace vellaris::markdown
