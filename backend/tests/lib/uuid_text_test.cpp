/*
 * Checks which spellings of a UUID are accepted and which sixteen bytes they stand for. One table
 * drives is_uuid_text with good and bad texts, and a second list feeds parse_uuid_text four
 * spellings of the same value and expects equal bytes. Neither test keeps state between entries,
 * so a new spelling needs only a new row.
 */
#include "lib/uuid_text.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

struct Case {
    const char* text;
    bool is_uuid;
};

TEST(UuidText, ReadsTheStandardFormsInEitherCaseAndNothingElse) {
    // Rejected rows differ from an accepted one in a single respect. The row with hyphens out of
    // place still has 32 digits and four hyphens, 36 characters in all, so checking length and
    // counts alone would let it through. The "+7e55044" row catches number parsing that accepts a
    // sign, and the rows with a leading blank or a final line break show that nothing is trimmed.
    const Case cases[] = {
        {"67e5504410b1426f9247bb680e5fe0c8", true},
        {"67E5504410B1426F9247BB680E5FE0C8", true},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"67E55044-10b1-426F-9247-bb680e5fe0C8", true},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"", false},
        {"not-a-uuid", false},
        {"67e5504410b1426f9247bb680e5fe0c", false},    // 31 digits
        {"67e5504410b1426f9247bb680e5fe0c8a", false},  // 33 digits
        {"67e5504410b1426f9247bb680e5fe0g8", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0g8", false},
        {"67e5504410b1-426f-9247-bb680e5fe0c8-", false},  // hyphens out of place
        {"67e55044_10b1_426f_9247_bb680e5fe0c8", false},
        {"{67e5504410b1426f9247bb680e5fe0c8}", false},  // braces only around the hyphenated form
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", false},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {" 67e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8\n", false},
        {"+7e55044-10b1-426f-9247-bb680e5fe0c8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_uuid_text(c.text), c.is_uuid);
    }
}

TEST(UuidText, EveryFormGivesTheSameBytes) {
    // Bytes stand in the order of the text, so "67e55044" gives 67 e5 50 44, with no field swapped
    // for little-endian machines.
    const UuidBytes want = {0x67,
                            0xe5,
                            0x50,
                            0x44,
                            0x10,
                            0xb1,
                            0x42,
                            0x6f,
                            0x92,
                            0x47,
                            0xbb,
                            0x68,
                            0x0e,
                            0x5f,
                            0xe0,
                            0xc8};
    for (const char* text : {"67e5504410b1426f9247bb680e5fe0c8",
                             "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        SCOPED_TRACE(text);
        const auto bytes = parse_uuid_text(text);
        // An empty optional must not be dereferenced, so a failure here leaves the test before the
        // comparison below.
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, want);
    }
}

}  // namespace
}  // namespace vellaris
