/*
 * Generates font files and checks the font listing in two ways: through the invoke program with a
 * fontconfig file of its own, compared with a stored JSON answer, and by scanning a folder of
 * damaged copies directly. The byte helpers find and overwrite fields in the name table of a good
 * font, so that a copy can be wrong in one chosen place.
 */
#include "platform/system_fonts.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::platform {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempDir;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fixture fonts, made by the committed generator into `folder`.
void make_fixture_fonts(const fs::path& folder) {
    const auto made = run_process(
        {"/usr/bin/python3", VELLARIS_FONT_FIXTURES "/make_fixture_fonts.py", folder.string()});
    ASSERT_EQ(made.status, 0) << made.err;
}

// Font fields are big-endian: bytes 0x01 0x02 give 258. The casts stop a byte such as 0xFF from
// being sign-extended over the high byte, and at() throws when the offset lies past the end.
std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes.at(at)) << 8) |
                                      static_cast<unsigned char>(bytes.at(at + 1)));
}

void write_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<char>(value >> 8);
    bytes.at(at + 1) = static_cast<char>(value & 0xFF);
}

// Where the `name` table of a single font starts, from its table directory.
std::size_t name_table_offset(const std::string& font) {
    const std::uint16_t tables = read_u16(font, 4);
    for (std::size_t index = 0; index < tables; ++index) {
        // A 12-byte header precedes 16-byte records of tag, checksum, offset and length. Record 2
        // starts at 44, with its 32-bit offset at 52, read below as two halves.
        const std::size_t record = 12 + (16 * index);
        if (font.compare(record, 4, "name") == 0) {
            return (std::size_t{read_u16(font, record + 8)} << 16) | read_u16(font, record + 10);
        }
    }
    // No table can start at 0, where the header is, so 0 serves as "not found".
    return 0;
}

TEST(SystemFonts, TheConfiguredFoldersAnswerEveryFamilyWithItsSortedFaces) {
    TempDir temp;
    const fs::path fonts = temp.path() / "fonts";
    make_fixture_fonts(fonts);
    // The cache is placed in the temporary folder too, and one listed folder does not exist, which
    // must not spoil the answer.
    const fs::path config = temp.write(
        "fonts.conf",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n  <dir>" +
            (fonts / "first").string() + "</dir>\n  <dir>" + (fonts / "second").string() +
            "</dir>\n  <dir>" + (fonts / "missing").string() + "</dir>\n  <cachedir>" +
            (temp.path() / "cache").string() + "</cachedir>\n</fontconfig>\n");
    const auto answer = run_process({"/usr/bin/env",
                                     "FONTCONFIG_FILE=" + config.string(),
                                     VELLARIS_INVOKE_PATH,
                                     "--data-dir",
                                     (temp.path() / "data").string(),
                                     "get_system_fonts"});
    ASSERT_EQ(answer.status, 0) << answer.err;
    EXPECT_EQ(answer.out, slurp(VELLARIS_FONT_FIXTURES "/expected_fonts.json"));
}

TEST(SystemFonts, DamagedFilesAreSkippedAndTheRestListed) {
    TempDir temp;
    make_fixture_fonts(temp.path() / "fixtures");
    const std::string font = slurp(temp.path() / "fixtures" / "first" / "typographic.ttf");
    const std::size_t name_table = name_table_offset(font);
    ASSERT_NE(name_table, 0U);
    std::string huge_count = font;
    // The record count sits 2 bytes into the table. 65535 records of 12 bytes would take 786,420
    // bytes.
    write_u16(huge_count, name_table + 2, 0xFFFF);
    std::string huge_lengths = font;
    for (std::size_t index = 0; index < read_u16(font, name_table + 2); ++index) {
        // Records begin at byte 6 and hold their string length at byte 8, so the length for index
        // 1 is at 6 + 12 + 8 = 26.
        write_u16(huge_lengths, name_table + 6 + (12 * index) + 8, 0xFFFF);
    }
    temp.write("fonts/good.ttf", font);
    temp.write("fonts/empty.ttf", "");
    temp.write("fonts/half.ttf", font.substr(0, font.size() / 2));
    temp.write("fonts/header-only.ttf", font.substr(0, 100));
    temp.write("fonts/huge-name-count.ttf", huge_count);
    temp.write("fonts/huge-name-lengths.ttf", huge_lengths);
    temp.write("fonts/garbage.otc", std::string(4096, '\xff'));
    // The explicit length of 12 is needed because the text holds zero bytes, at which a plain C
    // string would end.
    temp.write("fonts/fake.ttc", std::string("ttcf\0\2\0\0\0\0\0\x7f", 12));
    fs::create_directories(temp.path() / "fonts" / "folder.ttf");
    fs::create_symlink("missing.ttf", temp.path() / "fonts" / "dangling.ttf");

    const auto families = scan_font_folders({temp.path() / "fonts", temp.path() / "none"});
    // The broken copies come from the same font, so a face wrongly accepted from one could show up
    // as a second entry in the JSON below.
    ASSERT_EQ(families.size(), 1U);
    EXPECT_EQ(to_json(families.front()).dump(),
              R"({"family_name":"Typo Family","fonts":[{"family":"Typo Family",)"
              R"("full_name":"Typo Family Normal","style":"Normal","weight":700,)"
              R"("is_monospace":false}],"is_monospace":false})");
}

}  // namespace
}  // namespace vellaris::platform
