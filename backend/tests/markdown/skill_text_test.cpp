#include "markdown/skills/skill_text.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

const std::optional<std::string> NONE;

TEST(ReadSkillText, SplitsTheFrontmatterOnlyAtItsExactMarkers) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::string content;
    };
    const Case cases[] = {
        {"---\nname: A\ndescription: B\n---\n\n Body \n", "A", "B", "Body"},
        {"\xEF\xBB\xBF---\r\nname: A\r\n---\r\nBody", "A", NONE, "Body"},
        // "\n---\r\n" is looked for first, anywhere after the opening line.
        {"---\nname: A\n---\nmiddle\n---\r\nend", NONE, NONE, "end"},
        // A closing "---" on the last line without a line break does not count.
        {"---\nname: A\n---", NONE, NONE, "---\nname: A\n---"},
        {"----\nname: A\n---\nx", NONE, NONE, "----\nname: A\n---\nx"},
        {"--- \nname: A\n---\nx", NONE, NONE, "--- \nname: A\n---\nx"},
        {"---", NONE, NONE, "---"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF---\nname: A\n---\nx",
         NONE,
         NONE,
         "\xEF\xBB\xBF---\nname: A\n---\nx"},
        // Invalid YAML still splits; both keys fall back.
        {"---\nname: [oops\n---\nBody", NONE, NONE, "Body"},
        {"---\n- a\n- b\n---\nBody", NONE, NONE, "Body"},
        {"---\nname: A\nname: B\n---\nBody", NONE, NONE, "Body"},
        {"---\nname: A\ndescription: x\ndescription: y\n---\nBody", NONE, NONE, "Body"},
        {"---\nname: {a: 1}\ndescription: B\n---\nBody", NONE, NONE, "Body"},
        {"---\nname: A\ndescription: [x]\n---\nBody", NONE, NONE, "Body"},
        // A second YAML document.
        {"---\nname: A\n--- \nname: B\n---\nBody", NONE, NONE, "Body"},
        // Plain scalars are text; null and empty values are absent.
        {"---\nname: 123\ndescription: true\n---\n", "123", "true", ""},
        {"---\nname: ~\ndescription: ''\n---\nx", NONE, NONE, "x"},
        {"---\nname:\ndescription: null\nother: [1]\n---\nx", NONE, NONE, "x"},
        {"---\nname: '  '\n---\nx", "  ", NONE, "x"},
        {"---\nname: \"two\\nlines\"\n---\nx", "two\nlines", NONE, "x"},
        {"No frontmatter\u3000", NONE, NONE, "No frontmatter"},
        // An alias bomb is over the budget: unreadable, not a hang.
        {"---\na: &a [x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
         "e: [*d, *d, *d, *d, *d, *d, *d, *d, *d]\nname: Bomb\n---\nx",
         NONE,
         NONE,
         "x"},
        // An alias inside its own anchor is a cycle: unreadable, not a stack overflow.
        {"---\na: &a [x, *a, *a]\nname: Loop\n---\nx", NONE, NONE, "x"},
        // A comma opening the block, on which yaml-cpp would read for ever.
        {"---\n,a\nname: A\n---\nx", NONE, NONE, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SkillText got = read_skill_text(c.text);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.description, c.description);
        EXPECT_EQ(got.content, c.content);
    }
}

TEST(SkillIds, AreCheckedMadeFromNamesAndTurnedIntoTitles) {
    for (const char* valid : {"a", "fix-grammar", "a1-b2", "0"}) {
        EXPECT_TRUE(validate_skill_id(valid).has_value()) << valid;
    }
    for (const char* invalid : {"", "-a", "a-", "a--b", "Bad_Id", "a/b", "..", "a.b", "ü"}) {
        const auto checked = validate_skill_id(invalid);
        ASSERT_FALSE(checked.has_value()) << invalid;
        EXPECT_EQ(checked.error().message, std::string("Invalid skill id: ") + invalid);
    }
    const std::pair<std::string, std::string> names[] = {
        {"Code Review!", "code-review"},
        {"code review", "code-review"},
        {"***", "untitled-skill"},
        {"", "untitled-skill"},
        {"Ünïcode Tëst", "n-code-t-st"},
        {"  A  b--C 9 ", "a-b-c-9"},
        {"\u212A", "k"},  // the Kelvin sign lower-cases to an ASCII letter
    };
    for (const auto& [name, id] : names) {
        EXPECT_EQ(skill_id_from_name(name), id) << name;
    }
    const std::pair<std::string, std::string> titles[] = {
        {"fix-grammar", "Fix Grammar"},
        {"untitled-skill", "Untitled Skill"},
        {"a--b", "A B"},
        {"SKILL", "SKILL"},
        {"-", ""},
        {"ßa-ǆx", "SSa Ǆx"},
        {"a.b", "A.b"},
    };
    for (const auto& [id, title] : titles) {
        EXPECT_EQ(title_from_skill_id(id), title) << id;
    }
}

TEST(YamlStringScalar, ReadsBackAsTheSameTextThroughTheSkillFile) {
    const std::string texts[] = {
        "plain words", "123",       "true", "~",    "null",  "1e3", "2024-01-02", "a: b",
        "#x",          "a #b",      "- x",  "---",  "--- x", "'q'", "\"q\"",      "two\nlines",
        "cr\r\nlf",    "tab\there", "ünï",  "[a]",  "{a}",   "&a",  "*a",         "!tag",
        "%x",          "@x",        "`x",   "a\\b", "?",     ":",   "|",          ">"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const SkillText got = read_skill_text(skill_file_text(text, text, "Body"));
        EXPECT_EQ(got.name, text);
        EXPECT_EQ(got.description, text);
        EXPECT_EQ(got.content, "Body");
        EXPECT_EQ(yaml_string_scalar(text).find('\n'), std::string::npos);
    }
    // What looks like another type is quoted, so other readers see text too.
    for (const char* typed : {"123", "true", "~", "1.5", "null"}) {
        EXPECT_EQ(yaml_string_scalar(typed), fmt::format("\"{}\"", typed));
    }
    EXPECT_EQ(yaml_string_scalar("Code Review!"), "Code Review!");
    EXPECT_EQ(yaml_string_scalar(""), "\"\"");
}

TEST(SkillFileText, HasTheDescriptionLineOnlyWhenThereIsOne) {
    EXPECT_EQ(skill_file_text("Code Review!", "Checks code.", "Be kind."),
              "---\nname: Code Review!\ndescription: Checks code.\n---\n\nBe kind.\n");
    EXPECT_EQ(skill_file_text("A", "", ""), "---\nname: A\n---\n\n\n");
}

TEST(DeviceSkillContent, KeepsTheOtherFrontmatterKeysInFront) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"---\nname: n\ndescription: d\nlicense: MIT\n---\nBody", "---\nlicense: MIT\n---\n\nBody"},
        // Each removal moves the last entry into the removed one's place.
        {"---\nname: n\ndescription: d\nlicense: MIT\nversion: 2\n---\nBody",
         "---\nversion: 2\nlicense: MIT\n---\n\nBody"},
        {"---\nlicense: \"MIT\"\nname: n\n---\nBody", "---\nlicense: \"MIT\"\n---\n\nBody"},
        {"---\nname: n\ndescription: d\n---\nBody", "Body"},
        {"\xEF\xBB\xBF---\r\nname: n\r\nextra: 1\r\n---\r\nBody", "---\nextra: 1\n---\n\nBody"},
        // Its own closing rule: the first "\n---", even without a line break after it.
        {"---\nname: n\nextra: 1\n---", "---\nextra: 1\n---\n\nBody"},
        {"---\nname: n\nextra: [unclosed\n---\nBody", "Body"},
        {"---\n- a\n---\nBody", "Body"},
        {"---\nextra: 1\nextra: 2\n---\nBody", "Body"},
        {"no frontmatter", "Body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(device_skill_content(c.text, "Body"), c.want);
    }
}

}  // namespace
}  // namespace vellaris::markdown
