/*
 * Exercises reading, writing, deleting and copying of skill files, mostly by sending commands to a
 * child process and then looking at the answer and at the files on disk. A skill is a Markdown
 * file directly inside the workspace's .vellaris/skills folder, its id is the file name without
 * ".md", and a header may give a name and a description. Within a test the steps build on one
 * another: files left by earlier calls decide which ids are free later. The last test calls the
 * write function in its own process, because it needs a file size limit there.
 */
#include <csignal>
#include <filesystem>

#include <sys/resource.h>

#include "support/invoke_fixture.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"
#include "workspace/agent_skills/skills.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

/// Skill commands through one `vellaris-invoke --stdio` process, as a script
/// would send them.
class SkillsInvoke : public ::testing::Test {
protected:
    /// The answer as JSON text, or "error: " and the error.
    std::string call(const std::string& command, const ordered_json& args) {
        // Success and failure are folded into one string, so a test compares either with a single
        // expectation, and an unexpected error shows its text.
        const ordered_json line = m_session.call(command, args);
        if (line.contains("err")) {
            return "error: " + line["err"].get<std::string>();
        }
        return dump_json(line["ok"]);
    }
    // An empty id asks for a new skill, a given id updates or renames that one. The file name sent
    // here has no effect: answers carry the id followed by ".md".
    std::string write(const std::string& id,
                      const std::string& name,
                      const std::string& description = "",
                      const std::string& content = "") {
        return call("write_skill",
                    {{"workspacePath", ws},
                     {"skill",
                      {{"id", id},
                       {"name", name},
                       {"description", description},
                       {"filename", "ignored.md"},
                       {"content", content}}}});
    }
    std::string list() { return call("read_skills", {{"workspacePath", ws}}); }
    fs::path skills() const { return root / "ws" / ".vellaris" / "skills"; }

    testing::TempDir m_temp;
    testing::TempDir m_data;
    // Started when the fixture is built and used for the whole test. It needs m_data, which is
    // therefore declared before it.
    testing::StdioSession m_session{{"--data-dir", m_data.path().string()}};
    const fs::path root = m_temp.path();
    const std::string ws = (root / "ws").string();
};

// The expected answer for one skill. The results are compared as text, so the keys must stand in
// the same order as in the answer.
ordered_json skill_json(const std::string& id,
                        const std::string& name,
                        const std::string& description,
                        const std::string& content) {
    return {{"id", id},
            {"name", name},
            {"description", description},
            {"filename", id + ".md"},
            {"content", content}};
}

TEST_F(SkillsInvoke, ReadSkillsListsOnlySkillFilesSortedByLowerCasedName) {
    fs::create_directories(root / "ws");
    EXPECT_EQ(list(), R"({"skills":[]})");
    // Reading has a side effect: it creates the skills folder if there is none.
    EXPECT_TRUE(fs::is_directory(skills()));

    // From here to the dangling link nothing counts as a skill: an upper-case extension, a name
    // with nothing before ".md", a folder, a nested file and a link without a target. They are
    // passed over without an error.
    m_temp.write("ws/.vellaris/skills/review.MD", "not a skill");
    m_temp.write("ws/.vellaris/skills/.md", "not a skill");
    fs::create_directories(skills() / "x.md");
    m_temp.write("ws/.vellaris/skills/sub/y.md", "not a skill");
    fs::create_symlink(skills() / "missing.md", skills() / "dangling.md");
    // Only the last extension is cut off, so the id is "a.b".
    m_temp.write("ws/.vellaris/skills/a.b.md", "---\nname: beta\n---\nB");
    m_temp.write("ws/.vellaris/skills/upper.md", "---\nname: Alpha\n---\nA1");
    m_temp.write("ws/.vellaris/skills/lower.md", "---\nname: alpha\n---\nA2");
    m_temp.write("ws/.vellaris/skills/my-skill.md", "\n  Just text.\n");
    // No newline follows the closing dashes, so this is not taken as a header. The whole text
    // becomes the content, and the name is made from the id: "Last Line", not "Never".
    m_temp.write("ws/.vellaris/skills/last-line.md", "---\nname: Never\n---");
    // The bracket is never closed, so the YAML does not parse. The name then comes from the id and
    // the description is empty, but the body is still split off.
    m_temp.write("ws/.vellaris/skills/bad-yaml.md", "---\nname: [x\ndescription: d\n---\nBody");
    // A name of blanks counts as none, while the description from the same header is kept.
    m_temp.write("ws/.vellaris/skills/blank.md", "---\nname: '   '\ndescription: D\n---\nBody");
    // A link to a skill file is listed as a skill of its own, under the link's id.
    fs::create_symlink(skills() / "lower.md", skills() / "zz-link.md");
    const ordered_json listed = ordered_json::parse(list());
    std::vector<std::string> rows;
    for (const auto& skill : listed["skills"]) {
        rows.push_back(dump_json(skill));
    }
    // Equal lower-cased names keep the listing order, which the file system
    // chooses: only the set of the 'alpha' rows is fixed.
    ASSERT_EQ(rows.size(), 8U) << listed.dump(1);
    // The three "alpha" rows take places 0 to 2. Then the lower-cased names decide: "bad yaml",
    // "beta", "blank", "last line", "my skill".
    EXPECT_EQ(rows[3], dump_json(skill_json("bad-yaml", "Bad Yaml", "", "Body")));
    EXPECT_EQ(rows[4], dump_json(skill_json("a.b", "beta", "", "B")));
    EXPECT_EQ(rows[5], dump_json(skill_json("blank", "Blank", "D", "Body")));
    EXPECT_EQ(rows[6],
              dump_json(skill_json("last-line", "Last Line", "", "---\nname: Never\n---")));
    EXPECT_EQ(rows[7], dump_json(skill_json("my-skill", "My Skill", "", "Just text.")));
    std::vector<std::string> alphas(rows.begin(), rows.begin() + 3);
    std::sort(alphas.begin(), alphas.end());
    EXPECT_EQ(alphas,
              (std::vector<std::string>{dump_json(skill_json("lower", "alpha", "", "A2")),
                                        dump_json(skill_json("upper", "Alpha", "", "A1")),
                                        dump_json(skill_json("zz-link", "alpha", "", "A2"))}));

    // One file that is not valid UTF-8 fails the whole listing, unlike the broken YAML above,
    // which costs only the header of its own skill.
    m_temp.write("ws/.vellaris/skills/broken.md", "---\nname: \xFF\n---\n");
    EXPECT_EQ(list(), "error: stream did not contain valid UTF-8");
}

TEST_F(SkillsInvoke, WriteSkillPicksFreeIdsRenamesAndWritesTheExactText) {
    fs::create_directories(root / "ws");
    struct Case {
        std::string id;
        std::string name;
        std::string answer;  // the answered id, or "error: …"
    };
    const Case cases[] = {
        {"", "Code Review!", "code-review"},
        {"", "code review", "code-review-2"},
        {"", "***", "untitled-skill"},
        {"", "Ünïcode Tëst", "n-code-t-st"},
        // Its own id is free for it; a new skill with the same name is not.
        {"code-review", "Code Review!", "code-review"},
        {"", "Code Review!", "code-review-3"},
        {"Bad_Id", "Anything", "error: Invalid skill id: Bad_Id"},
        {" a--b ", "Anything", "error: Invalid skill id: a--b"},
        {"../x", "Anything", "error: Invalid skill id: ../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = write(c.id, c.name, "Checks code.", "Be kind.");
        if (c.answer.starts_with("error: ")) {
            EXPECT_EQ(answer, c.answer);
            continue;
        }
        // The id is the first key of the answer, so the start of the text is enough. The doubled
        // brace is how the format string writes a single one.
        EXPECT_TRUE(answer.starts_with(fmt::format(R"({{"id":"{}",)", c.answer))) << answer;
        EXPECT_TRUE(fs::is_regular_file(skills() / (c.answer + ".md")));
    }
    // The fifth case wrote this file again in place. A blank line parts header and body, and the
    // text ends with one newline.
    EXPECT_EQ(read_text(skills() / "code-review.md"),
              "---\nname: Code Review!\ndescription: Checks code.\n---\n\nBe kind.\n");

    // A dangling link or a folder takes its name, too.
    fs::create_symlink(root / "nowhere", skills() / "taken.md");
    fs::create_directories(skills() / "taken-2.md");
    EXPECT_TRUE(write("", "Taken").starts_with(R"({"id":"taken-3",)"));

    // Renaming writes the new file, then removes the old one.
    EXPECT_EQ(write("", "Old Name", " \t", "\n Text \n"),
              dump_json(skill_json("old-name", "Old Name", "", "Text")));
    EXPECT_EQ(read_text(skills() / "old-name.md"), "---\nname: Old Name\n---\n\nText\n");
    // The new name gives the id "final", which differs from the given id, so the skill moves to
    // another file.
    EXPECT_EQ(write("old-name", "  Final ", "", "Text"),
              dump_json(skill_json("final", "Final", "", "Text")));
    EXPECT_FALSE(fs::exists(skills() / "old-name.md"));
    // Here the id stays the same, so old and new file are one. Removing the old file after the
    // write would lose the skill.
    EXPECT_EQ(write("final", "Final", "", "Again"),
              dump_json(skill_json("final", "Final", "", "Again")));
    EXPECT_EQ(read_text(skills() / "final.md"), "---\nname: Final\n---\n\nAgain\n");
    // A given id whose file is gone is no error.
    EXPECT_TRUE(write("gone", "Gone").starts_with(R"({"id":"gone",)"));
}

TEST_F(SkillsInvoke, WrittenNamesAndDescriptionsReadBackUnchanged) {
    fs::create_directories(root / "ws");
    // Left unquoted, many of these would change when read as YAML: 123 becomes a number, true a
    // boolean, ~ a null, "a: b" a mapping and "#x" a comment. The writer must quote them so that
    // they come back as the same strings.
    const std::string texts[] = {
        "", "123", "true", "~", "a: b", "#x", "- x", "---", "'q'", "\"q\"", "two\nlines", "ünï"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const ordered_json written = ordered_json::parse(write("", text, text, "Body"));
        // The answered id is used to find the skill again, because several of these texts have no
        // letter or digit and share the stem "untitled-skill", told apart by a number.
        const std::string id = written["id"];
        const ordered_json listed = ordered_json::parse(list());
        const auto found = std::find_if(listed["skills"].begin(),
                                        listed["skills"].end(),
                                        [&](const ordered_json& s) { return s["id"] == id; });
        ASSERT_NE(found, listed["skills"].end());
        EXPECT_EQ(written["name"], text);
        // An empty name is no name on reading: the title made from the id stands in.
        EXPECT_EQ((*found)["name"], text.empty() ? "Untitled Skill" : text);
        EXPECT_EQ((*found)["description"], text);
        EXPECT_EQ((*found)["content"], "Body");
    }
}

TEST_F(SkillsInvoke, DeleteEnsureAndTheWorkspaceChecks) {
    fs::create_directories(root / "ws");
    m_temp.write("file.txt", "x");
    // The capital letter makes "Notes" an invalid id, so the delete below is refused and the file
    // must still be there afterwards.
    m_temp.write("ws/.vellaris/skills/Notes.md", "hand-made");
    const std::string missing = (root / "missing").string();
    const std::string file = (root / "file.txt").string();
    struct Case {
        std::string command;
        ordered_json args;
        std::string answer;
    };
    // Deleting a skill that does not exist succeeds. An id of blanks is trimmed to nothing first,
    // so its error ends right after the colon. A missing workspace is reported by each of these
    // commands and is not created on the way.
    const Case cases[] = {
        {"delete_skill", {{"workspacePath", ws}, {"id", "nothing-here"}}, "null"},
        {"delete_skill", {{"workspacePath", ws}, {"id", " "}}, "error: Invalid skill id: "},
        {"delete_skill",
         {{"workspacePath", ws}, {"id", "Notes"}},
         "error: Invalid skill id: Notes"},
        {"delete_skill",
         {{"workspacePath", missing}, {"id", "x"}},
         "error: Workspace path does not exist: " + missing},
        {"read_skills",
         {{"workspacePath", missing}},
         "error: Workspace path does not exist: " + missing},
        {"ensure_skills_folder",
         {{"workspacePath", missing}},
         "error: Workspace path does not exist: " + missing},
        {"write_skill",
         {{"workspacePath", missing}, {"skill", skill_json("", "A", "", "")}},
         "error: Workspace path does not exist: " + missing},
        // A file as the workspace: its skills folder cannot be made.
        {"read_skills", {{"workspacePath", file}}, "error: Not a directory (os error 20)"},
        {"ensure_skills_folder", {{"workspacePath", file}}, "error: Not a directory (os error 20)"},
        {"write_skill",
         {{"workspacePath", ws}, {"skill", {{"id", ""}, {"name", "A"}}}},
         "error: invalid args `skill` for command `write_skill`: missing field `description`"},
        {"write_skill",
         {{"workspacePath", ws},
          {"skill",
           {{"id", 1}, {"name", "A"}, {"description", ""}, {"filename", ""}, {"content", ""}}}},
         "error: invalid args `skill` for command `write_skill`: invalid type: integer `1`, "
         "expected a string"},
        {"ensure_skills_folder", {{"workspacePath", ws}}, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + dump_json(c.args));
        EXPECT_EQ(call(c.command, c.args), c.answer);
    }
    EXPECT_EQ(read_text(skills() / "Notes.md"), "hand-made");
    EXPECT_FALSE(fs::exists(root / "missing"));

    write("", "Doomed");
    // The id is trimmed before use, so the blanks around it do not keep the file from being found.
    EXPECT_EQ(call("delete_skill", {{"workspacePath", ws}, {"id", " doomed "}}), "null");
    EXPECT_FALSE(fs::exists(skills() / "doomed.md"));
    // A folder bearing a skill's file name is not removed: the system error is passed on.
    fs::create_directories(skills() / "folder.md");
    EXPECT_EQ(call("delete_skill", {{"workspacePath", ws}, {"id", "folder"}}),
              "error: Is a directory (os error 21)");
}

TEST_F(SkillsInvoke, CopySkillsCopiesOnlySkillFilesByteForByte) {
    fs::create_directories(root / "empty-source");
    fs::create_directories(root / "target");
    const std::string target = (root / "target").string();
    const std::string missing = (root / "missing").string();
    // Both workspaces are missing, and the message names the target, so the target is checked
    // first.
    EXPECT_EQ(call("copy_skills",
                   {{"sourceWorkspacePath", (root / "nowhere").string()},
                    {"targetWorkspacePath", missing}}),
              "error: Target workspace path does not exist: " + missing);
    // A source without a skills folder is no error. Nothing is copied, and the target does not
    // even get an empty folder.
    EXPECT_EQ(call("copy_skills",
                   {{"sourceWorkspacePath", (root / "empty-source").string()},
                    {"targetWorkspacePath", target}}),
              "null");
    EXPECT_FALSE(fs::exists(root / "target" / ".vellaris"));

    // Starts with a byte order mark and contains a byte that is not valid UTF-8. Copying must not
    // decode the text, as listing does, or it would fail or change these bytes.
    m_temp.write("src/.vellaris/skills/one.md", "\xEF\xBB\xBF---\nname: One\n---\nraw \xFF bytes");
    m_temp.write("src/.vellaris/skills/notes.txt", "not a skill");
    m_temp.write("src/.vellaris/skills/sub/two.md", "nested");
    // A file of the same name is overwritten, while the target's other skills stay: the copy adds
    // to the folder and does not mirror the source.
    m_temp.write("target/.vellaris/skills/one.md", "old one");
    m_temp.write("target/.vellaris/skills/mine.md", "target's own");
    // A link in the target is replaced, not written through.
    m_temp.write("outside.md", "outside");
    m_temp.write("src/.vellaris/skills/linked.md", "new linked");
    fs::create_symlink(root / "outside.md", root / "target" / ".vellaris" / "skills" / "linked.md");
    EXPECT_EQ(
        call("copy_skills",
             {{"sourceWorkspacePath", (root / "src").string()}, {"targetWorkspacePath", target}}),
        "null");
    const fs::path copied = root / "target" / ".vellaris" / "skills";
    EXPECT_EQ(read_text(copied / "one.md"), "\xEF\xBB\xBF---\nname: One\n---\nraw \xFF bytes");
    EXPECT_EQ(read_text(copied / "mine.md"), "target's own");
    EXPECT_EQ(read_text(copied / "linked.md"), "new linked");
    // The link itself must be gone. Had the copy written through it, outside.md would hold the new
    // text.
    EXPECT_FALSE(fs::is_symlink(copied / "linked.md"));
    EXPECT_EQ(read_text(root / "outside.md"), "outside");
    EXPECT_FALSE(fs::exists(copied / "notes.txt"));
    EXPECT_FALSE(fs::exists(copied / "sub"));
}

// The limit counts for the process that writes, so the function is called here directly instead of
// through the child process used by the fixture.
TEST(WriteSkill, ASizeLimitedWriteFailsWithTheSystemTextAndKeepsTheOldFile) {
    testing::TempDir temp;
    const std::string old_text = "---\nname: Keep\n---\n\nOld\n";
    temp.write(".vellaris/skills/keep.md", old_text);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Without this, going over the limit would end the test process. The earlier handler is kept
    // so that it can be put back.
    auto* const previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Too small for the 4096 bytes of content, so the write must fail. The hard limit is left
    // alone, which lets the old value be restored.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The name "Keep" gives the id "keep" again, so this rewrites the existing file and is not a
    // rename.
    const auto result =
        write_skill(temp.path().string(), Skill{"keep", "Keep", "", "", std::string(4096, 'n')});
    // Limit and handler are restored before the assertions, since a failing one leaves the test at
    // once and would pass the small limit on to later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "File too large (os error 27)");
    EXPECT_EQ(read_text(temp.path() / ".vellaris" / "skills" / "keep.md"), old_text);
    // Lists the folder to show that the failed write left no partial file next to the old one.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path() / ".vellaris" / "skills")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"keep.md"});
}

}  // namespace
}  // namespace vellaris::workspace
