#include "lib/text.hpp"

#include <string>

#include "lib/text/lowercase.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

const std::string R = "\uFFFD";

TEST(ToUppercase, MapsEachCharacterToItsFullUppercaseForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc xyz 09", "ABC XYZ 09"},
        {"straße", "STRASSE"},             // one character becomes two
        {"\u0390", "\u0399\u0308\u0301"},  // and three
        {"ﬃ", "FFI"},
        {"ǆ ǅ", "Ǆ Ǆ"},  // title case goes up too
        {"ı i", "I I"},
        {"日本 😀", "日本 😀"},
        {"a\xFF\xE2\x82"
         "b",
         "A\xFF\xE2\x82"
         "B"},  // stray bytes pass unchanged
    };
    for (const auto& [input, want] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(text::to_uppercase(input), want);
    }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"日本語 😀", "日本語 😀"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xE2\x82", R},  // truncated three-byte sequence at the end
        {"\xE2\x82"
         "A",
         R + "A"},
        {"a\xE2\x82z", "a" + R + "z"},  // one replacement for the cut-off sequence, not two
        {"\xF0\x9F\x98", R},            // truncated four-byte sequence
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "😀"},
        {"\xED\xA0\x80", R + R + R},          // a surrogate is three subparts
        {"\xC0\xAF", R + R},                  // overlong
        {"\xE0\x80\x80", R + R + R},          // overlong
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\x80\x80", R + R},
        {"abcdefgh\xFFijklmnop", "abcdefgh" + R + "ijklmnop"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [input, want] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(decode_utf8_lossy(std::string(input)), want);
        EXPECT_EQ(is_valid_utf8(input), input == want);
    }
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\u3000\u00A0a\u2029\u0085", "a"},
        {"\t\r\n", ""},
        {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero-width space is no white space
        {"\u180Ea", "\u180Ea"},              // nor is the Mongolian vowel separator
        {"\xE2\x80", "\xE2\x80"},            // a cut-off sequence is left alone
    };
    for (const auto& [input, want] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(trim_white_space(input), want);
    }
}

}  // namespace
}  // namespace vellaris
