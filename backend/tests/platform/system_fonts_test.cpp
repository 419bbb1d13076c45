#include "platform/system_fonts.hpp"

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

TEST(SystemFonts, TheConfiguredFoldersAnswerEveryFamilyWithItsSortedFaces) {
    TempDir temp;
    const fs::path fonts = temp.path() / "fonts";
    const auto made = run_process(
        {"/usr/bin/python3", VELLARIS_FONT_FIXTURES "/make_fixture_fonts.py", fonts.string()});
    ASSERT_EQ(made.status, 0) << made.err;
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

TEST(SystemFonts, DamagedFilesAndEmptyFoldersAreSkipped) {
    TempDir temp;
    temp.write("fonts/empty.ttf", "");
    temp.write("fonts/truncated.ttf", std::string("\0\1\0\0\0\x10", 6));
    temp.write("fonts/garbage.otc", std::string(4096, '\xff'));
    temp.write("fonts/fake.ttc", std::string("ttcf\0\2\0\0\0\0\0\x7f", 12));
    EXPECT_TRUE(scan_font_folders({temp.path() / "fonts", temp.path() / "none"}).empty());
}

}  // namespace
}  // namespace vellaris::platform
