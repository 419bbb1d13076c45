/*
 * Runs skill discovery in a child process against home and workspace folders laid out in a
 * temporary directory, then compares the skills and warnings it answers. Files with the same
 * content found under several roots are expected as one skill that lists its sources, and trouble
 * with one entry as a warning beside the other results. The environment decides which home folders
 * are searched, so it is controlled for each run. The first two tests go through a stdio session,
 * the last through a single command run as another user.
 */
#include <filesystem>

#include <sys/stat.h>

#include "support/invoke_fixture.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

// A variable that is in this list but not in a test's map is removed from the child, so settings
// of the machine that runs the tests cannot add roots.
const std::vector<std::string> ENVIRONMENT = {
    "HOME", "USERPROFILE", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME"};

/// Discovery through vellaris-invoke with exactly the given variables of
/// ENVIRONMENT set, the others removed.
class DeviceSkillsInvoke : public ::testing::Test {
protected:
    ordered_json discover(const std::map<std::string, std::string>& set) {
        std::vector<std::string> unset;
        for (const std::string& name : ENVIRONMENT) {
            if (!set.contains(name)) {
                unset.push_back(name);
            }
        }
        // A new process for each call, since the environment is handed over when the process
        // starts.
        testing::StdioSession session({"--data-dir", m_data.path().string()},
                                      {.set = set, .unset = unset});
        const ordered_json line =
            session.call("discover_device_skills", {{"workspacePath", workspace.string()}});
        // Puts the whole answer line into the failure text, so an error from the command can be
        // read there.
        EXPECT_TRUE(line.contains("ok")) << line.dump();
        return line.value("ok", ordered_json());
    }
    /// Each skill as "name | sources | path relative to the temp folder".
    std::vector<std::string> rows(const ordered_json& answer) {
        std::vector<std::string> out;
        for (const auto& skill : answer["skills"]) {
            std::string sources;
            for (const auto& source : skill["sources"]) {
                sources += source.get<std::string>() + ",";
            }
            // Paths are made relative to the temporary folder, whose name differs from run to run.
            // Each source is followed by a comma, so a single one reads "Agents,".
            out.push_back(fmt::format(
                "{} | {} | {}",
                skill["name"].get<std::string>(),
                sources,
                fs::path(skill["path"].get<std::string>()).lexically_relative(root).string()));
        }
        return out;
    }
    // The description is the same for each skill, so two files written here differ only by the
    // name and body passed in.
    void skill(const std::string& relative, const std::string& name, const std::string& body) {
        m_temp.write(relative, fmt::format("---\nname: {}\ndescription: D\n---\n{}", name, body));
    }

    testing::TempDir m_temp;
    testing::TempDir m_data;
    // Links in the temporary path are resolved first, so that discovered paths compare equal. This
    // member must stay after m_temp and before home and workspace, which are built from it.
    const fs::path root = fs::canonical(m_temp.path());
    const fs::path home = root / "home";
    const fs::path workspace = root / "ws";
};

TEST_F(DeviceSkillsInvoke, FindsEachDistinctSkillOnceWithEveryRootThatHoldsIt) {
    fs::create_directories(workspace);
    // Three equal files under two Claude roots and one Codex root give one row: Claude is named
    // once, and the path is the one in the home folder.
    skill("home/.claude/skills/x/SKILL.md", "Same", "Body");
    skill("home/.codex/skills/x/SKILL.md", "Same", "Body");
    skill("ws/.claude/skills/deep/er/SKILL.md", "Same", "Body");
    // One letter of the body differs, so this stays a skill of its own in spite of the equal name.
    skill("home/.config/opencode/skills/x/SKILL.md", "Same", "Bodz");
    m_temp.write("home/.agents/skills/lic/SKILL.md",
                 "---\nname: Licensed\ndescription: D\nlicense: MIT\n---\nRules");
    // Entries that are not skills, or that lead out of their root.
    m_temp.write("home/.agents/skills/lic/skill.md", "wrong case");
    m_temp.write("home/.agents/skills/real.md", "---\nname: Linked Name\n---\n");
    // The link has the right file name and its target lies inside the root, yet "Linked Name" is
    // not among the rows expected below.
    fs::create_symlink(home / ".agents" / "skills" / "real.md",
                       home / ".agents" / "skills" / "SKILL.md");
    skill("outside/SKILL.md", "Outside", "Body");
    // A linked folder outside the root is not entered, so "Outside" does not appear either.
    fs::create_symlink(root / "outside", home / ".agents" / "skills" / "out");
    // A link back to an ancestor is walked once, and a second name of one file counts once.
    fs::create_symlink(home / ".agents" / "skills", home / ".agents" / "skills" / "lic" / "up");
    fs::create_symlink(home / ".agents" / "skills" / "lic" / "SKILL.md",
                       home / ".agents" / "skills" / "alias");
    // Warnings, one root each so their order is fixed.
    fs::create_directories(home / ".cursor" / "skills");
    fs::create_symlink(root / "nothing", home / ".cursor" / "skills" / "dangling");
    // The byte FF cannot occur in UTF-8, so reading this file fails and gives the second warning.
    m_temp.write("ws/.opencode/skills/bad/SKILL.md", "---\nname: \xFF\n---\n");

    const ordered_json answer = discover({{"HOME", home.string()}});
    EXPECT_EQ(rows(answer),
              (std::vector<std::string>{
                  "Licensed | Agents, | home/.agents/skills/lic/SKILL.md",
                  "Same | Claude,Codex, | home/.claude/skills/x/SKILL.md",
                  "Same | OpenCode, | home/.config/opencode/skills/x/SKILL.md",
              }));
    // Name and description move to their own fields, and what remains of the header, here the
    // license, stays at the top of the content. With nothing left over, as for "Same" below, the
    // content is the bare body.
    EXPECT_EQ(dump_json(answer["skills"][0]),
              dump_json(ordered_json{
                  {"id", "SKILL"},
                  {"name", "Licensed"},
                  {"description", "D"},
                  {"filename", "SKILL.md"},
                  {"content", "---\nlicense: MIT\n---\n\nRules"},
                  {"sources", {"Agents"}},
                  {"path", (home / ".agents" / "skills" / "lic" / "SKILL.md").string()}}));
    EXPECT_EQ(answer["skills"][1]["content"], "Body");
    EXPECT_EQ(
        answer["warnings"],
        ordered_json::array(
            {fmt::format("Could not access {}: No such file or directory (os error 2)",
                         (home / ".cursor" / "skills" / "dangling").string()),
             fmt::format("Could not read {}: stream did not contain valid UTF-8",
                         (workspace / ".opencode" / "skills" / "bad" / "SKILL.md").string())}));
}

TEST_F(DeviceSkillsInvoke, TheEnvironmentChoosesTheHomeRoots) {
    fs::create_directories(workspace);
    // Each root holds one skill named after it, so the names found tell which roots were searched.
    skill("home/.claude/skills/a/SKILL.md", "Home Claude", "x");
    skill("profile/.cursor/skills/a/SKILL.md", "Profile Cursor", "x");
    skill("claude-config/skills/a/SKILL.md", "Claude Config", "x");
    skill("codex-home/skills/a/SKILL.md", "Codex Home", "x");
    skill("xdg/opencode/skills/a/SKILL.md", "Xdg", "x");
    skill("ws/.agents/skills/a/SKILL.md", "Workspace", "x");
    struct Case {
        std::map<std::string, std::string> set;
        std::vector<std::string> names;
    };
    const std::string h = home.string();
    // With both home variables set, HOME wins and the profile is not searched. CLAUDE_CONFIG_DIR
    // replaces the .claude folder of the home instead of adding to it, so "Home Claude" is gone in
    // that case. The workspace's own skill is found in each case.
    const Case cases[] = {
        {{{"HOME", h}}, {"Home Claude", "Workspace"}},
        {{{"USERPROFILE", (root / "profile").string()}}, {"Profile Cursor", "Workspace"}},
        {{{"HOME", h}, {"USERPROFILE", (root / "profile").string()}}, {"Home Claude", "Workspace"}},
        {{{"HOME", h},
          {"CLAUDE_CONFIG_DIR", (root / "claude-config").string()},
          {"CODEX_HOME", (root / "codex-home").string()},
          {"XDG_CONFIG_HOME", (root / "xdg").string()}},
         {"Claude Config", "Codex Home", "Workspace", "Xdg"}},
        // Without a home the overrides are not consulted either.
        {{{"CLAUDE_CONFIG_DIR", (root / "claude-config").string()}}, {"Workspace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dump_json(ordered_json(c.set)));
        const ordered_json answer = discover(c.set);
        std::vector<std::string> names;
        for (const auto& found : answer["skills"]) {
            names.push_back(found["name"]);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(answer["warnings"], ordered_json::array());
    }
}

TEST_F(DeviceSkillsInvoke, AFolderThatCannotBeListedIsAWarningAndTheWalkGoesOn) {
    fs::create_directories(workspace);
    skill("home/.claude/skills/open/SKILL.md", "Open", "x");
    skill("home/.claude/skills/locked/SKILL.md", "Locked", "x");
    // The other user must be able to pass through each folder down to the skills, or the run would
    // fail earlier than at the locked one.
    for (const fs::path& folder : {root, home, home / ".claude", home / ".claude" / "skills"}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    // Leaves access to the owner alone, so the other user cannot list this folder.
    ASSERT_EQ(::chmod((home / ".claude" / "skills" / "locked").c_str(), 0700), 0);
    // The child runs with this data folder as the other user, who needs to be able to write there.
    ASSERT_EQ(::chmod(m_data.path().c_str(), 0777), 0);
    // As an unprivileged user, since permission bits do not stop root.
    const auto result = testing::run_process_unprivileged(
        {"/usr/bin/env",
         "-u",
         "USERPROFILE",
         "-u",
         "CLAUDE_CONFIG_DIR",
         "-u",
         "CODEX_HOME",
         "-u",
         "XDG_CONFIG_HOME",
         "HOME=" + home.string(),
         VELLARIS_INVOKE_PATH,
         "--data-dir",
         m_data.path().string(),
         "discover_device_skills",
         dump_json(ordered_json{{"workspacePath", workspace.string()}})});
    // The unreadable folder must not fail the command: the status stays 0 and the trouble shows up
    // only among the warnings.
    ASSERT_EQ(result.status, 0) << result.err;
    // A single command prints the bare answer, without the "ok" wrapper of the stdio session.
    const ordered_json answer = ordered_json::parse(result.out);
    EXPECT_EQ(rows(answer),
              std::vector<std::string>{"Open | Claude, | home/.claude/skills/open/SKILL.md"});
    EXPECT_EQ(
        answer["warnings"],
        ordered_json::array({fmt::format("Could not read {}: Permission denied (os error 13)",
                                         (home / ".claude" / "skills" / "locked").string())}));
}

}  // namespace
}  // namespace vellaris::workspace
