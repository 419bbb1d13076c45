/*
 * Checks how custom themes are validated, stored, deleted and copied, by calling the back end
 * in-process and comparing its answers with the themes file of the workspace. One test runs the
 * command-line program instead, because it needs a process with a file size limit of its own.
 * Saving is an insert or an update depending on whether the id is already in the file, and the two
 * treat the `created` stamp differently. The helper that builds a theme gives it fixed small
 * stamps, so a test can tell the caller's values from those set by the back end.
 */
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <fmt/format.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so a test that cares about the difference has to ask
// fs::exists.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class CustomThemes : public ::testing::Test {
protected:
    std::string call(const std::string& command, const ordered_json& args) {
        return m_app.call_text(command, dump_json(args));
    }
    std::string save(const ordered_json& theme) {
        return call("save_custom_theme", {{"workspacePath", ws}, {"theme", theme}});
    }
    fs::path themes_file() const { return root / ".vellaris" / "themes.json"; }

    // The declaration order is needed: the app is built from m_data's path, and root and ws from
    // m_workspace's. The app is destroyed before either folder.
    testing::TempDir m_workspace;
    testing::TempDir m_data;
    testing::InProcessApp m_app{m_data.path()};
    const fs::path root = m_workspace.path();
    const std::string ws = root.string();
};

// `created` 5 and `modified` 6 are far from any real clock value, which makes a replaced stamp
// easy to see. `baseTheme` is left out on purpose of the record, and the back end answers it as
// null.
ordered_json theme(const std::string& id, const std::string& name, ordered_json variables) {
    return {{"id", id},
            {"name", name},
            {"variables", std::move(variables)},
            {"dark", false},
            {"created", 5},
            {"modified", 6}};
}

// The accepted cases all save the id `t` with the name `T`, so after the first they are updates of
// one record and never meet the rule against duplicate names.
TEST_F(CustomThemes, SaveChecksNamesKeysAndValuesInOrder) {
    struct Case {
        ordered_json theme;
        std::string error;  // empty: saved
    };
    // The double braces make an object with one entry. Single braces around two strings would make
    // an array of two strings.
    const auto one = [](const std::string& key, const std::string& value) {
        return theme("t", "T", {{key, value}});
    };
    // A blank name or id counts as empty, and the wide space U+3000 is blank too. Color values are
    // judged by how they begin, ignoring outer spaces but not case: a bare `#` passes and
    // `RGB(0,0,0)` does not. Forbidden characters are looked for before that, so ` {#fff`, which
    // fails both tests, is reported for its brace. In the case with two bad variables, `--color-b`
    // is given first but `--color-a` is the one reported.
    const Case cases[] = {
        {theme("t", " \u3000", ordered_json::object()), "Theme name cannot be empty"},
        {theme("\t", "T", ordered_json::object()), "Theme ID cannot be empty"},
        {theme("t", "T", ordered_json::object()), ""},
        {one("--colour-x", "#fff"),
         "Invalid variable key: --colour-x. All theme variables must start with '--color-'"},
        {one("--color-x:red}body{display:none", "#fff"),
         "Invalid characters in variable key: --color-x:red}body{display:none. Only letters, "
         "digits, '-' and '_' are allowed."},
        {one("--color-", "#"), ""},
        {one("--color-a_b-9", " #fff "), ""},
        {one("--color-a", "var(--x)"), ""},
        {one("--color-a", "hsla(0,0%,0%,0.5)"), ""},
        {one("--color-a", "transparent"),
         "Invalid color value for --color-a: transparent. Must be a hex color (#), rgb(), "
         "hsl(), or CSS variable."},
        {one("--color-a", "RGB(0,0,0)"),
         "Invalid color value for --color-a: RGB(0,0,0). Must be a hex color (#), rgb(), hsl(), "
         "or CSS variable."},
        {one("--color-a", "red"),
         "Invalid color value for --color-a: red. Must be a hex color (#), rgb(), hsl(), or CSS "
         "variable."},
        {one("--color-a", "  "),
         "Invalid color value for --color-a:   . Must be a hex color (#), rgb(), hsl(), or CSS "
         "variable."},
        {one("--color-a", ""),
         "Invalid color value for --color-a: . Must be a hex color (#), rgb(), hsl(), or CSS "
         "variable."},
        {one("--color-a", "rgb(0,0,0);"),
         "Invalid characters in color value for --color-a: rgb(0,0,0);. Semicolons and braces "
         "are not allowed."},
        {one("--color-a", " {#fff"),
         "Invalid characters in color value for --color-a:  {#fff. Semicolons and braces are "
         "not allowed."},
        // The first failing variable in the map's order ends the check.
        {theme("t", "T", {{"--color-b", "red"}, {"--color-a", "blue"}}),
         "Invalid color value for --color-a: blue. Must be a hex color (#), rgb(), hsl(), or CSS "
         "variable."},
        // Records of the wrong shape are the argument reader's.
        {[] {
             // The lambda is called on the spot, because a table entry has to be a single
             // expression and this theme needs changing after it is built.
             ordered_json fractional = theme("t", "T", ordered_json::object());
             fractional["created"] = 1.5;
             return fractional;
         }(),
         "invalid args `theme` for command `save_custom_theme`: invalid type: floating point "
         "`1.5`, expected i64"},
        {[] {
             ordered_json wrong = theme("t", "T", ordered_json::object());
             wrong["variables"] = {{"--color-a", 1}};
             return wrong;
         }(),
         "invalid args `theme` for command `save_custom_theme`: invalid type: integer `1`, "
         "expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dump_json(c.theme));
        // Taken before each save, so that a refused theme can be shown to leave the bytes alone,
        // whatever the earlier cases stored.
        const std::string before = fs::exists(themes_file()) ? slurp(themes_file()) : "";
        const std::string answer = save(c.theme);
        if (c.error.empty()) {
            // Only the start is compared, since an insert carries a stamp that differs from run to
            // run.
            EXPECT_TRUE(answer.starts_with(R"({"id":"t")")) << answer;
        } else {
            EXPECT_EQ(answer, "error: " + c.error);
            EXPECT_EQ(fs::exists(themes_file()) ? slurp(themes_file()) : "", before);
        }
    }
}

TEST_F(CustomThemes, TheFileKeepsFirstSavedOrderAndItsLayout) {
    // A missing file is an empty list when reading, but an error when deleting.
    EXPECT_EQ(call("get_custom_themes", {{"workspacePath", ws}}), "[]");
    EXPECT_TRUE(call("delete_custom_theme", {{"workspacePath", ws}, {"themeId", "a"}})
                    .starts_with("error: Failed to read themes file: No such file or directory"));
    // The spaces around the color are accepted and kept, not trimmed. The expected text stops at
    // `created` because its value comes from the clock.
    const std::string first = save(theme("a", "Dusk", {{"--color-bg", " #fff "}}));
    ASSERT_TRUE(first.starts_with(R"({"id":"a","name":"Dusk","variables":{"--color-bg":" #fff "},)"
                                  R"("dark":false,"baseTheme":null,"created":)"))
        << first;
    // Names are compared exactly and only with themes of another id: `Dusk` under the id `b`
    // clashes, while `dusk ` with its small letter and trailing space does not.
    EXPECT_EQ(save(theme("b", "Dusk", ordered_json::object())),
              "error: A theme named 'Dusk' already exists");
    ASSERT_TRUE(save(theme("b", "dusk ", ordered_json::object())).starts_with(R"({"id":"b")"));
    // An update keeps the caller's `created` and the record's place.
    const std::string updated = save(theme("a", "Dusk", ordered_json::object()));
    // The 5 comes from theme() and replaces the stamp that the insert had set.
    EXPECT_TRUE(updated.find(R"("created":5,)") != std::string::npos) << updated;
    // `a` was saved last but still opens the file, ahead of `b`.
    const std::string text = slurp(themes_file());
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"name\": \"Dusk\",\n"
                                 "    \"variables\": {},\n    \"dark\": false,\n"
                                 "    \"baseTheme\": null,\n    \"created\": 5,\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
    EXPECT_EQ(call("delete_custom_theme", {{"workspacePath", ws}, {"themeId", "zz"}}),
              "error: Theme not found");
    EXPECT_EQ(call("delete_custom_theme", {{"workspacePath", ws}, {"themeId", "a"}}), "null");
    EXPECT_EQ(call("delete_custom_theme", {{"workspacePath", ws}, {"themeId", "b"}}), "null");
    // Deleting the last theme leaves an empty array, not a missing file.
    EXPECT_EQ(slurp(themes_file()), "[]");

    m_workspace.write(".vellaris/themes.json", "{}");
    EXPECT_EQ(call("get_custom_themes", {{"workspacePath", ws}}),
              "error: Failed to parse themes file: invalid type: map, expected a sequence");
    // A byte order mark before valid JSON is refused. Only the prefix is compared, as the rest is
    // the parser's own wording.
    m_workspace.write(".vellaris/themes.json", "\xEF\xBB\xBF[]");
    EXPECT_TRUE(call("get_custom_themes", {{"workspacePath", ws}})
                    .starts_with("error: Failed to parse themes file: "));
    // `1.0` is a whole number, but it is written as a floating point value, and that is enough to
    // refuse the list.
    m_workspace.write(".vellaris/themes.json",
                      R"([{"id":"a","name":"A","variables":{},"dark":true,"created":1.0,)"
                      R"("modified":2}])");
    EXPECT_EQ(call("get_custom_themes", {{"workspacePath", ws}}),
              "error: Failed to parse themes file: invalid type: floating point `1.0`, "
              "expected i64");
}

// Milliseconds since the system clock's epoch, the unit in which the stamps are compared.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(CustomThemes, AnInsertIsStampedAndWrittenInTheRecordLayout) {
    // The clock is read on both sides of the save, so the stamps can be bounded without knowing
    // them.
    const std::int64_t before = now_ms();
    const auto saved = parse_json(save(theme("a", "Dusk", {{"--color-bg", " #fff "}})));
    const std::int64_t after = now_ms();
    ASSERT_TRUE(saved.has_value());
    const std::int64_t created = saved->root.at("created").get<std::int64_t>();
    const std::int64_t modified = saved->root.at("modified").get<std::int64_t>();
    EXPECT_GE(modified, before);
    // The two stamps need not be equal: `created` may be a little later than `modified`, but not
    // earlier.
    EXPECT_GE(created, modified);
    EXPECT_LE(created, after);
    // The stamps come from the answer, so the file must hold the very values the caller was told.
    // Doubled braces are how fmt writes a single one.
    EXPECT_EQ(slurp(themes_file()),
              fmt::format("[\n"
                          "  {{\n"
                          "    \"id\": \"a\",\n"
                          "    \"name\": \"Dusk\",\n"
                          "    \"variables\": {{\n"
                          "      \"--color-bg\": \" #fff \"\n"
                          "    }},\n"
                          "    \"dark\": false,\n"
                          "    \"baseTheme\": null,\n"
                          "    \"created\": {},\n"
                          "    \"modified\": {}\n"
                          "  }}\n"
                          "]",
                          created,
                          modified));
}

// Two records share the id `a`. Saving `a` as `Three` is allowed although the other `a` already
// has that name, because the name check passes over records with the id being saved.
TEST_F(CustomThemes, DuplicateIdsFromAHandEditedFile) {
    m_workspace.write(".vellaris/themes.json",
                      R"([{"id":"a","name":"One","variables":{},"dark":false,"created":1,)"
                      R"("modified":1,"extra":true},)"
                      R"({"id":"b","name":"Two","variables":{},"dark":false,"baseTheme":"x",)"
                      R"("created":2,"modified":2},)"
                      R"({"id":"a","name":"Three","variables":{},"dark":true,"created":3,)"
                      R"("modified":3}])");
    // A save replaces the first record with the id, in its place.
    ASSERT_TRUE(save(theme("a", "Three", ordered_json::object())).starts_with(R"({"id":"a")"));
    const auto themes = parse_json(call("get_custom_themes", {{"workspacePath", ws}}));
    ASSERT_TRUE(themes.has_value());
    std::vector<std::string> names;
    for (const auto& record : themes->root) {
        names.push_back(record.at("name").get<std::string>());
    }
    // The names were One, Two, Three. Only the first changes, and the second `a` stays where it
    // was.
    EXPECT_EQ(names, (std::vector<std::string>{"Three", "Two", "Three"}));
    // A delete removes all of them.
    EXPECT_EQ(call("delete_custom_theme", {{"workspacePath", ws}, {"themeId", "a"}}), "null");
    EXPECT_EQ(call("get_custom_themes", {{"workspacePath", ws}}),
              R"([{"id":"b","name":"Two","variables":{},"dark":false,"baseTheme":"x",)"
              R"("created":2,"modified":2}])");
}

// The shell ignores XFSZ, and an ignored signal stays ignored across exec, so the oversized write
// fails with error 27 instead of killing the program. The program's path is `$0` of the shell
// script, and the remaining arguments are passed on through `$@`.
TEST_F(CustomThemes, AFailedWriteLeavesTheFileWhole) {
    ASSERT_TRUE(save(theme("a", "Dusk", ordered_json::object())).starts_with(R"({"id":"a")"));
    const std::string before = slurp(themes_file());
    ordered_json variables = ordered_json::object();
    // Each entry takes about 31 bytes in the file's layout, so a hundred need over 3,000, more
    // than a block of 512 or 1,024 bytes. The list saved above is far smaller.
    for (int index = 0; index < 100; ++index) {
        variables["--color-v" + std::to_string(index)] = "#123456";
    }
    // A file size limit of one block: the new list cannot be written.
    const auto answer = testing::run_process(
        {"/bin/sh",
         "-c",
         "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
         VELLARIS_INVOKE_PATH,
         "--data-dir",
         m_data.path().string(),
         "save_custom_theme",
         dump_json(ordered_json{{"workspacePath", ws}, {"theme", theme("a", "Dusk", variables)}})});
    EXPECT_NE(answer.status, 0);
    // The command-line program prints the bare text to stderr, without the `error: ` seen in
    // in-process answers.
    EXPECT_EQ(answer.err, "Failed to write themes file: File too large (os error 27)\n");
    EXPECT_EQ(slurp(themes_file()), before);
    // The themes file is the only entry in the folder, so the failed save has left no partial file
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / ".vellaris"), fs::directory_iterator()),
              1);
}

TEST_F(CustomThemes, CopyIsAByteCopyOrNothing) {
    testing::TempDir target;
    const std::string missing = (root / "missing").string();
    // The source has no themes file yet, so the target is checked before that is noticed.
    EXPECT_EQ(call("copy_themes", {{"sourceWorkspacePath", ws}, {"targetWorkspacePath", missing}}),
              "error: Target workspace path does not exist: " + missing);
    EXPECT_EQ(
        call("copy_themes", {{"sourceWorkspacePath", ws}, {"targetWorkspacePath", target.path()}}),
        "null");
    // With nothing to copy, not even the settings folder is made in the target.
    EXPECT_FALSE(fs::exists(target.path() / ".vellaris"));
    // Without a source file the target's own stays as it was.
    target.write(".vellaris/themes.json", "[]");
    EXPECT_EQ(
        call("copy_themes", {{"sourceWorkspacePath", ws}, {"targetWorkspacePath", target.path()}}),
        "null");
    EXPECT_EQ(slurp(target.path() / ".vellaris" / "themes.json"), "[]");
    // The source is not parsed, so content that no read would accept is still copied and replaces
    // the target's list.
    m_workspace.write(".vellaris/themes.json", "not even JSON");
    EXPECT_EQ(
        call("copy_themes", {{"sourceWorkspacePath", ws}, {"targetWorkspacePath", target.path()}}),
        "null");
    EXPECT_EQ(slurp(target.path() / ".vellaris" / "themes.json"), "not even JSON");

    // Other failures answer the system's text alone.
    testing::TempDir folder_source;
    // A folder stands where the file should be: it exists, so this is a failure and not the quiet
    // `null` of a missing source.
    fs::create_directories(folder_source.path() / ".vellaris" / "themes.json");
    EXPECT_EQ(call("copy_themes",
                   {{"sourceWorkspacePath", folder_source.path()},
                    {"targetWorkspacePath", target.path()}}),
              "error: Is a directory (os error 21)");
    testing::TempDir file_target;
    file_target.write(".vellaris", "a file");
    EXPECT_EQ(call("copy_themes",
                   {{"sourceWorkspacePath", ws}, {"targetWorkspacePath", file_target.path()}}),
              "error: Not a directory (os error 20)");
}

// All saves rewrite the same file, so two that read the old list at the same time would lose one
// theme. Ids and names are all different, which rules out updates and name clashes: a count below
// 50 can only mean a lost save.
TEST_F(CustomThemes, FiftyConcurrentSavesKeepEveryTheme) {
    std::vector<std::future<std::string>> saves;
    saves.reserve(50);
    for (int index = 0; index < 50; ++index) {
        // `index` is captured by value because the loop moves on while the threads run. Using
        // `this` is fine, as futures from std::async wait in their destructors and so end before
        // the fixture does.
        saves.push_back(std::async(std::launch::async, [this, index] {
            return m_app.call_text("save_custom_theme",
                                   dump_json(ordered_json{{"workspacePath", ws},
                                                          {"theme",
                                                           theme("t" + std::to_string(index),
                                                                 "T" + std::to_string(index),
                                                                 ordered_json::object())}}),
                                   "window-" + std::to_string(index));
        }));
    }
    // get() waits for each save, so the list is not read until all of them are done.
    for (auto& save_answer : saves) {
        EXPECT_TRUE(save_answer.get().starts_with(R"({"id":"t)"));
    }
    const auto themes = parse_json(call("get_custom_themes", {{"workspacePath", ws}}));
    ASSERT_TRUE(themes.has_value());
    EXPECT_EQ(themes->root.size(), 50U);
}

}  // namespace
}  // namespace vellaris::workspace
