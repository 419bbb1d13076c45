/*
 * Checks percent-encoding against a table in both directions, then decoding alone on malformed
 * input.
 */
#include "lib/url_text.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

TEST(PercentEncoding, EncodesEveryByteButTheUnreservedOnesAndDecodesBack) {
    struct Case {
        std::string text;
        // Characters left unencoded besides the unreserved ones: with "/" a path keeps its
        // slashes, without it they become %2F.
        std::string_view also_kept;
        std::string encoded;
    };
    // Encoding works on bytes, so "é" becomes two sequences, and zero or invalid bytes survive the
    // round trip.
    const Case cases[] = {
        {"Az09-._~", "", "Az09-._~"},
        {"é+%", "", "%C3%A9%2B%25"},
        {"Daily/2024 notes.md", "", "Daily%2F2024%20notes.md"},
        {"/home/a b/'q'.md", "/", "/home/a%20b/%27q%27.md"},
        {std::string("a\0\xFF", 3), "", "a%00%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percent_encode(c.text, c.also_kept), c.encoded);
        EXPECT_EQ(percent_decode(c.encoded), c.text);
    }
    // A malformed sequence stays as written.
    EXPECT_EQ(percent_decode("100%"), "100%");
    // "zz" is not hexadecimal and "%4" lacks its second digit.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%41%42"), "AB");
}

}  // namespace
}  // namespace vellaris
