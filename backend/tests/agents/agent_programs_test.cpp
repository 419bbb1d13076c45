/*
 * Checks how an agent's command-line program is found and how private scratch folders and files
 * are made. The search tests build a small tree under a temporary root and hand
 * locate_cli_executable a lookup function in place of the process environment, so a case sets just
 * the variables it names. The scratch tests change the real TMPDIR, below which
 * create_isolation_dir makes its folders, and their fixture puts the old value back. Results are
 * compared as exact paths, permission bits and message texts, so a change of wording or search
 * order shows up here.
 */
#include "ai/agent_programs.hpp"

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "lib/uuid_text.hpp"
#include "support/invoke_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai {
namespace {

using testing::TempDir;

struct LocatorCase {
    const char* name;
    /// Below the case's root: a plain name is a file, one ending in "/" a
    /// folder, "link -> target" a symbolic link.
    std::vector<std::string> entries;
    /// "{root}" stands for the case's root.
    std::map<std::string, std::string> environment;
    // Empty when the search must find nothing. Otherwise it is compared with the path as found,
    // links unresolved: the link case expects a/claude, not real/claude.
    std::optional<std::string> found;  // below the root
};

void make_entry(const TempDir& root, const std::string& entry) {
    // The arrow is looked for first, since a link entry would otherwise pass for a plain name. In
    // "a/claude.exe -> missing" it sits at 12, so the link is a/claude.exe and the target starts
    // at 12 + 4 = 16. The target is stored as written, and the system resolves a relative one from
    // the link's own folder: "../real/claude" below a/ reaches real/claude.
    const auto arrow = entry.find(" -> ");
    if (arrow != std::string::npos) {
        const std::filesystem::path link = root.path() / entry.substr(0, arrow);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(entry.substr(arrow + 4), link);
    } else if (entry.ends_with('/')) {
        std::filesystem::create_directories(root.path() / entry);
    } else {
        root.write(entry, "#!/bin/sh\n");
    }
}

TEST(LocateCliExecutable, SearchesFolderByFolderAndTakesTheFirstRegularFile) {
    const LocatorCase cases[] = {
        {"a bare name in an earlier folder beats .exe in a later one",
         {"a/claude", "b/claude.exe"},
         {{"PATH", "{root}/a:{root}/b"}},
         "a/claude"},
        {".exe before .cmd before .bat before the bare name",
         {"a/claude", "a/claude.bat", "a/claude.cmd", "a/claude.exe"},
         {{"PATH", "{root}/a"}},
         "a/claude.exe"},
        {".bat before the bare name",
         {"a/claude", "a/claude.bat"},
         {{"PATH", "{root}/a"}},
         "a/claude.bat"},
        {"a folder named like a candidate is skipped",
         {"a/claude.exe/", "a/claude.cmd"},
         {{"PATH", "{root}/a"}},
         "a/claude.cmd"},
        {"a link to a file counts, a dangling link does not",
         {"a/claude.exe -> missing", "real/claude", "a/claude -> ../real/claude"},
         {{"PATH", "{root}/a"}},
         "a/claude"},
        {"PATH before the home folders",
         {"home/.local/bin/claude.exe", "a/claude"},
         {{"PATH", "{root}/missing:{root}/a"}, {"HOME", "{root}/home"}},
         "a/claude"},
        {"the home folders in their order",
         {"home/.opencode/bin/claude", "home/.local/share/claude/claude"},
         {{"HOME", "{root}/home"}},
         "home/.local/share/claude/claude"},
        {"HOME beats USERPROFILE even when only USERPROFILE holds it",
         {"profile/.local/bin/claude"},
         {{"HOME", "{root}/home"}, {"USERPROFILE", "{root}/profile"}},
         std::nullopt},
        {"USERPROFILE when HOME is unset",
         {"profile/.claude/local/claude.cmd"},
         {{"USERPROFILE", "{root}/profile"}},
         "profile/.claude/local/claude.cmd"},
        {"APPDATA's npm is found after every other folder",
         {"appdata/npm/claude.cmd", "local/npm/claude.exe"},
         {{"PATH", "{root}/a"},
          {"HOME", "{root}/home"},
          {"APPDATA", "{root}/appdata"},
          {"LOCALAPPDATA", "{root}/local"}},
         "appdata/npm/claude.cmd"},
        {"LOCALAPPDATA's npm last of all",
         {"local/npm/claude"},
         {{"PATH", "{root}/a"}, {"APPDATA", "{root}/appdata"}, {"LOCALAPPDATA", "{root}/local"}},
         "local/npm/claude"},
        {"another agent's program is not taken",
         {"a/codex", "a/opencode.exe", "a/claude-code"},
         {{"PATH", "{root}/a"}},
         std::nullopt},
        {"nothing anywhere", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps one case's files from satisfying the next one's search.
        TempDir root;
        for (const auto& entry : c.entries) {
            make_entry(root, entry);
        }
        // A variable the case leaves out is reported as unset, not as empty, so a case without
        // PATH tests the home folders alone.
        const auto environment = [&c, &root](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) {
                return std::nullopt;
            }
            std::string value = found->second;
            for (auto at = value.find("{root}"); at != std::string::npos;
                 at = value.find("{root}")) {
                // Six is the length of "{root}". With a root of /tmp/x, "{root}/a:{root}/b"
                // becomes "/tmp/x/a:/tmp/x/b" after two rounds; the loop ends because the inserted
                // path does not contain the placeholder.
                value.replace(at, 6, root.path().string());
            }
            return value;
        };
        const auto got = locate_cli_executable(CliProvider::Claude, environment);
        if (!c.found) {
            // The streamed part is evaluated only when the expectation fails, that is when `got`
            // holds a path, so the dereference never meets an empty result.
            EXPECT_FALSE(got) << got->string();
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, root.path() / *c.found);
    }
}

TEST(LocateCliExecutable, NamesEachAgentsProgram) {
    TempDir root;
    // All three programs lie in one folder, so an agent that looked for another's name would still
    // find a file, but the wrong one.
    for (const char* name : {"codex", "claude", "opencode"}) {
        root.write(std::string("bin/") + name, "");
    }
    const auto environment = [&root](const char* name) -> std::optional<std::string> {
        // Wrapped in a string_view to compare the characters; `name == "PATH"` on two char
        // pointers would compare addresses.
        return std::string_view(name) == "PATH" ? std::optional((root.path() / "bin").string())
                                                : std::nullopt;
    };
    for (const auto agent : {CliProvider::Codex, CliProvider::Claude, CliProvider::OpenCode}) {
        EXPECT_EQ(locate_cli_executable(agent, environment),
                  root.path() / "bin" / program_name(agent));
    }
}

/// Points TMPDIR somewhere for one test.
class ScratchFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
        const char* before = std::getenv("TMPDIR");
        // The text is copied because a later setenv may invalidate the pointer from getenv. An
        // unset variable stays apart from an empty one, so TearDown can restore either state.
        m_before = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    }
    void TearDown() override {
        if (m_before) {
            ::setenv("TMPDIR", m_before->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::unsetenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
        }
    }
    static void point_temp_at(const std::filesystem::path& folder) {
        ::setenv("TMPDIR", folder.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }

    // Built with the fixture object, so it exists before SetUp and before a test redirects TMPDIR,
    // and it is removed after TearDown has restored the variable.
    TempDir m_temp;
    std::optional<std::string> m_before;
};

TEST_F(ScratchFolders, TwoMadeAtOnceDifferAndAreTheOwnersAlone) {
    point_temp_at(m_temp.path());
    // The async policy forces a thread of its own for each call; the default policy could defer
    // both until get() and run them one after the other. TMPDIR is set beforehand because changing
    // the environment while another thread reads it is a data race.
    auto first = std::async(std::launch::async, [] { return create_isolation_dir("Claude Code"); });
    auto second =
        std::async(std::launch::async, [] { return create_isolation_dir("Claude Code"); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_NE(*a, *b);
    const std::string prefix = "vellaris-Claude Code-";
    for (const auto& folder : {*a, *b}) {
        EXPECT_EQ(folder.parent_path(), m_temp.path());
        const std::string name = folder.filename().string();
        ASSERT_TRUE(name.starts_with(prefix)) << name;
        const std::string uuid = name.substr(prefix.size());
        EXPECT_EQ(uuid.size(), 36U);
        EXPECT_TRUE(is_uuid_text(uuid)) << uuid;
        // In the 8-4-4-4-12 layout the third group starts at 8 + 1 + 4 + 1 = 14, and its first
        // digit is the version: 4 marks a random UUID.
        EXPECT_EQ(uuid[14], '4');
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask 07777 keeps the set-id and sticky bits as well as the nine permission bits, so
        // equality also rules those out.
        EXPECT_EQ(info.st_mode & 07777, 0700U);
    }
    {
        // Dropping the owner removes the folder with all it holds.
        const IsolationDir owned(*a);
        std::filesystem::create_directories(*a / "home/.config");
        ASSERT_TRUE(write_private_file(*a / "home/.config/x", "x"));
    }
    EXPECT_FALSE(std::filesystem::exists(*a));
    EXPECT_TRUE(std::filesystem::exists(*b));
    // Takes over the second folder, which outlived the removal of the first, so that it goes when
    // the test ends.
    const IsolationDir owned_b(*b);
}

TEST_F(ScratchFolders, AMissingOrUnusableTemporaryFolderIsAnErrorAndLeavesNothing) {
    const struct {
        const char* name;
        std::filesystem::path temporary;
        const char* cause;
    } cases[] = {
        {"missing", m_temp.path() / "missing", "No such file or directory (os error 2)"},
        {"a file", m_temp.write("file", "x"), "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        point_temp_at(c.temporary);
        const auto made = create_isolation_dir("OpenCode");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message, std::string("Failed to isolate OpenCode: ") + c.cause);
    }
    // The one entry is "file", written while the table was being built and so before either call.
    // Neither attempt may add to it: the missing folder is not created and no half-made scratch
    // folder stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_temp.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ScratchFolders, PrivateFilesAreNewAndOnlyTheOwnersToRead) {
    const auto file = m_temp.path() / "config.json";
    ASSERT_TRUE(write_private_file(file, "{}"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(testing::read_text(file), "{}");
    // Never written through an existing name or a link in its place.
    std::filesystem::create_symlink(m_temp.path() / "target", m_temp.path() / "link");
    // "config.json" is a file that exists and "link" a link whose target does not. Both must be
    // refused: an ordinary creating open would follow the link and make "target", which is why its
    // absence is checked after the loop.
    for (const char* name : {"config.json", "link"}) {
        SCOPED_TRACE(name);
        const auto again = write_private_file(m_temp.path() / name, "secret");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "File exists (os error 17)");
    }
    EXPECT_FALSE(std::filesystem::exists(m_temp.path() / "target"));
    EXPECT_EQ(testing::read_text(file), "{}");
}

}  // namespace
}  // namespace vellaris::ai
