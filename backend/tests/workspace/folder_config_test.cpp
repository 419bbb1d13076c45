/*
 * Runs the commands that set, get, delete and scan folder configs, and checks their answers
 * together with the bytes on disk. The only state is a config.json in each folder, so the tests
 * can write that file by hand and feed the reading commands what the set command would refuse. Get
 * reports a broken config as an error, while scan passes over it.
 */
#include "support/invoke_fixture.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::invoke_tool;
using testing::TempDir;

using FolderConfigs = testing::InvokeFixture;

TEST_F(FolderConfigs, SetWritesTheIndentedLayoutAndGetReadsItBack) {
    // Each case has the argument, the indented text expected on disk and the one-line answer of a
    // later get. Null fields are missing from both texts. A config may also be an array, read in
    // the order pinned, icon, iconColor, sort_method, so the null in third place leaves out
    // iconColor.
    const struct {
        ordered_json config;
        std::string file;
        std::string compact;
    } cases[] = {
        {{{"pinned", false}}, "{\n  \"pinned\": false\n}", R"({"pinned":false})"},
        {{{"pinned", true}, {"icon", nullptr}, {"sort_method", "name"}},
         "{\n  \"pinned\": true,\n  \"sort_method\": \"name\"\n}",
         R"({"pinned":true,"sort_method":"name"})"},
        // Key order is the record's, whatever the argument's; unknown keys go.
        {{{"sort_method", "date"},
          {"iconColor", "#f00"},
          {"icon", "star"},
          {"pinned", true},
          {"extra", 1}},
         "{\n  \"pinned\": true,\n  \"icon\": \"star\",\n  \"iconColor\": \"#f00\",\n"
         "  \"sort_method\": \"date\"\n}",
         R"({"pinned":true,"icon":"star","iconColor":"#f00","sort_method":"date"})"},
        {ordered_json::array({true, "i\"\n", nullptr, "s"}),
         "{\n  \"pinned\": true,\n  \"icon\": \"i\\\"\\n\",\n  \"sort_method\": \"s\"\n}",
         R"({"pinned":true,"icon":"i\"\n","sort_method":"s"})"},
    };
    // The cases share one folder, so each set after the first must replace the whole file: the
    // iconColor of the third case has to be gone after the fourth.
    for (const auto& c : cases) {
        EXPECT_EQ(answer("set_folder_config", {{"folderPath", root}, {"config", c.config}}),
                  "null");
        EXPECT_EQ(testing::read_text(root / "config.json"), c.file);
        EXPECT_EQ(answer("get_folder_config", {{"folderPath", root}}), c.compact);
    }
}

TEST_F(FolderConfigs, SetRefusesBadConfigsAndMissingFolders) {
    // In turn: pinned is missing, pinned is not a boolean, and the array has three items where
    // four are needed.
    const std::string bad[] = {R"({"icon":"x"})", R"({"pinned":"yes"})", R"([true,null,null])"};
    for (const std::string& config : bad) {
        const auto result =
            invoke_tool({"--data-dir",
                         m_data.path(),
                         "set_folder_config",
                         R"({"folderPath":")" + root.native() + R"(","config":)" + config + "}"});
        EXPECT_EQ(result.status, 1) << config;
        // The refusal has to come before the file is made.
        EXPECT_FALSE(fs::exists(root / "config.json")) << config;
    }
    EXPECT_EQ(error("set_folder_config",
                    {{"folderPath", root / "missing"}, {"config", {{"pinned", true}}}}),
              "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(FolderConfigs, GetAnswersNullOrRefusesWhatIsNotAFolderConfig) {
    // A folder without a config and a folder that doesn't exist answer the same null, not an
    // error.
    EXPECT_EQ(answer("get_folder_config", {{"folderPath", root}}), "null");
    EXPECT_EQ(answer("get_folder_config", {{"folderPath", root / "missing"}}), "null");
    // A repeated key is an error even though each value alone would be valid, and a byte order
    // mark is not skipped but refused as the first character. An array may not be longer than four
    // items.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {R"({"icon":"x"})", "missing field `pinned`"},
        {R"({"pinned":true,"pinned":false})", "duplicate field `pinned`"},
        {"\xEF\xBB\xBF{\"pinned\":true}", "expected value at line 1 column 1"},
        {"{\"pinned\":true,\"icon\":\"caf\xE9\"}", "stream did not contain valid UTF-8"},
        {R"({"pinned":1})", "invalid type: integer `1`, expected a boolean"},
        {R"([true,null,null,null,null])", "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        m_temp.write("config.json", c.bytes);
        EXPECT_EQ(error("get_folder_config", {{"folderPath", root}}), c.text) << c.bytes;
        EXPECT_EQ(testing::read_text(root / "config.json"), c.bytes);  // never repaired
    }
    // White space around the object and unknown keys are accepted when reading.
    m_temp.write("config.json", " \t\r\n{\"pinned\":true,\"other\":[1]}\n ");
    EXPECT_EQ(answer("get_folder_config", {{"folderPath", root}}), R"({"pinned":true})");
    m_temp.write("config.json", R"([false,null,"#0f0",null])");
    EXPECT_EQ(answer("get_folder_config", {{"folderPath", root}}),
              R"({"pinned":false,"iconColor":"#0f0"})");

    TempDir folder_named;
    // Something named config.json does exist here, so the answer is an error and not null.
    fs::create_directory(folder_named.path() / "config.json");
    EXPECT_EQ(error("get_folder_config", {{"folderPath", folder_named.path()}}),
              "Is a directory (os error 21)");
}

TEST_F(FolderConfigs, DeleteRemovesTheFileAndAcceptsAMissingOne) {
    // An empty object lacks pinned and would fail in get, but delete removes the file without
    // judging its content.
    m_temp.write("config.json", "{}");
    EXPECT_EQ(answer("delete_folder_config", {{"folderPath", root}}), "null");
    EXPECT_FALSE(fs::exists(root / "config.json"));
    EXPECT_EQ(answer("delete_folder_config", {{"folderPath", root}}), "null");
    // With a file as the parent, the path is wrong instead of merely missing, so this does not
    // pass as already deleted.
    m_temp.write("file", "x");
    EXPECT_EQ(error("delete_folder_config", {{"folderPath", root / "file"}}),
              "Not a directory (os error 20)");
}

// Upper case sorts before lower case, so Daily and Zeta come before a. The root's own config, with
// the empty id, stands between a and notes because config.json is sorted among the folder names at
// that level.
TEST_F(FolderConfigs, ScanWalksDepthFirstInCodePointOrderAndSkipsHiddenFolders) {
    const std::string pinned = R"({"pinned":true})";
    for (const std::string folder : {"notes",
                                     "Daily",
                                     "",
                                     "a/b",
                                     "a",
                                     "Zeta/deep/er",
                                     ".vellaris",
                                     "x/.hidden/y",
                                     "node_modules/p",
                                     "a/node_modules"}) {
        m_temp.write(folder.empty() ? "config.json" : folder + "/config.json", pinned);
    }
    m_temp.write("Other/Config.json", pinned);  // letter case counts
    // This config and the next two can't be read: one lacks pinned, one starts with a byte order
    // mark, one has text after the object. The scan leaves them out and still answers the rest.
    m_temp.write("bad/config.json", R"({"icon":"x"})");
    m_temp.write("bom/config.json", "\xEF\xBB\xBF" + pinned);
    m_temp.write("trailing/config.json", pinned + " x");
    // A folder called config.json is not taken for a config.
    fs::create_directories(root / "dir" / "config.json");
    // In "a", the folder b sorts before config.json, so its subtree comes first.
    EXPECT_EQ(answer("scan_folder_configs", {{"basePath", root}}),
              R"([["Daily",{"pinned":true}],["Zeta/deep/er",{"pinned":true}],)"
              R"(["a/b",{"pinned":true}],["a",{"pinned":true}],)"
              R"(["",{"pinned":true}],["notes",{"pinned":true}]])");

    // Hidden folders and node_modules yield nothing even as the starting point, although configs
    // lie in or below them. Other holds only the file with a capital C.
    for (const fs::path& base : {root / ".vellaris",
                                 root / "x" / ".hidden",
                                 root / "node_modules",
                                 root / "missing",
                                 root / "Other"}) {
        EXPECT_EQ(answer("scan_folder_configs", {{"basePath", base}}), "[]") << base;
    }
    // A base with a dot component anywhere yields nothing.
    EXPECT_EQ(answer("scan_folder_configs", {{"basePath", root.native() + "/./a"}}), "[]");
    // A trailing slash is fine. Ids are relative to the base, so a/b becomes b and a itself the
    // empty id.
    EXPECT_EQ(answer("scan_folder_configs", {{"basePath", root.native() + "/a/"}}),
              R"([["b",{"pinned":true}],["",{"pinned":true}]])");
}

// Read as a pattern, [ir] would stand for a single letter and the base would not match its own
// folder, so its config would be missed.
TEST_F(FolderConfigs, ScanTakesGlobCharactersInTheBaseLiterally) {
    m_temp.write("we[ir]d*/config.json", R"({"pinned":true})");
    m_temp.write("wei/config.json", R"({"pinned":false})");
    EXPECT_EQ(answer("scan_folder_configs", {{"basePath", root / "we[ir]d*"}}),
              R"([["",{"pinned":true}]])");
}

}  // namespace
}  // namespace vellaris::workspace
