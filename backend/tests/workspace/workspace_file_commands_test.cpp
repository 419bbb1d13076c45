/*
 * Each test seeds a temporary folder through m_temp, runs one named command with JSON arguments
 * and compares the complete reply. answer() gives the reply as JSON text, so expected strings
 * carry their own quotes and escapes, while error() gives the bare message. Files written through
 * m_temp appear under root. Entries made by earlier lines of a test are the input of later ones,
 * so the order within a body matters.
 */
#include <sys/stat.h>

#include "support/invoke_fixture.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using WorkspaceFiles = testing::InvokeFixture;

TEST_F(WorkspaceFiles, ReadWorkspaceFileRawAnswersTheBytesAsStored) {
    // Both the byte order mark and the CRLF ends must come back. In the JSON answer the line ends
    // show as escapes, while the three mark bytes pass through as they are.
    m_temp.write("notes/bom.md", "\xEF\xBB\xBF# Title\r\nline\r\n");
    m_temp.write("plain.md", "x");
    EXPECT_EQ(answer("read_workspace_file_raw", {{"id", "notes/bom.md"}, {"baseDir", root}}),
              "\"\xEF\xBB\xBF# Title\\r\\nline\\r\\n\"");
    // A "." after the first component is passed over by the guard.
    EXPECT_EQ(answer("read_workspace_file_raw", {{"id", "notes/./bom.md"}, {"baseDir", root}}),
              "\"\xEF\xBB\xBF# Title\\r\\nline\\r\\n\"");

    // A lone 0xE9 opens a three-byte UTF-8 sequence that never completes, so this file exists but
    // cannot be decoded.
    m_temp.write("latin1.md", "caf\xE9");
    fs::create_directory(root / "folder");
    TempDir outside;
    outside.write("secret.md", "secret");
    fs::create_directory_symlink(outside.path(), root / "escape");
    // The spelling of the id is judged apart from where it leads: "notes/../plain.md" and
    // "./plain.md" would both land on an existing file inside root and are still refused.
    // "escape/secret.md" is spelled well and fails only once the link is resolved, hence its
    // different message.
    const struct {
        std::string id;
        fs::path base;
        std::string text;
    } cases[] = {
        {"../x.md", root, "path must stay within the workspace"},
        {"notes/../plain.md", root, "path must stay within the workspace"},
        {"/etc/passwd", root, "path must stay within the workspace"},
        {"\\etc", root, "path must stay within the workspace"},
        {"C:/x.md", root, "path must stay within the workspace"},
        {"./plain.md", root, "path must stay within the workspace"},
        {"", root, "path must stay within the workspace"},
        {"escape/secret.md", root, "path resolves outside the workspace"},
        {"plain.md", root / "missing", "No such file or directory (os error 2)"},
        {"missing.md", root, "No such file or directory (os error 2)"},
        {"folder", root, "Is a directory (os error 21)"},
        {"latin1.md", root, "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error("read_workspace_file_raw", {{"id", c.id}, {"baseDir", c.base}}), c.text)
            << c.id;
    }
}

TEST_F(WorkspaceFiles, MissingParentDirectoriesListsTheDeepestFirstInTheIdsSpelling) {
    const struct {
        std::string id;
        std::string answer;
    } cases[] = {
        {"A/B/note.md", R"(["A/B","A"])"},
        {"A//B/note.md", R"(["A//B","A"])"},
        {"A/./B/note.md", R"(["A/./B","A"])"},
        {"note.md", "[]"},
    };
    // The rows can share root because the query creates nothing; a folder made for one row would
    // shorten the answer of the next.
    for (const auto& c : cases) {
        EXPECT_EQ(answer("missing_parent_directories", {{"id", c.id}, {"baseDir", root}}), c.answer)
            << c.id;
    }
    fs::create_directory(root / "A");
    EXPECT_EQ(answer("missing_parent_directories", {{"id", "A/B/note.md"}, {"baseDir", root}}),
              R"(["A/B"])");
    // "A/B" is still listed although no folder can be made below a file: the answer tells what is
    // absent, not whether creating it would succeed.
    TempDir other;
    other.write("A", "a file");  // any existing entry ends the walk
    EXPECT_EQ(
        answer("missing_parent_directories", {{"id", "A/B/note.md"}, {"baseDir", other.path()}}),
        R"(["A/B"])");
    EXPECT_FALSE(fs::exists(root / "A" / "B"));
    EXPECT_EQ(error("missing_parent_directories", {{"id", "../A/n.md"}, {"baseDir", root}}),
              "path must stay within the workspace");
}

TEST_F(WorkspaceFiles, ExistenceChecksOfJoinedAndNakedPaths) {
    m_temp.write("a.md", "x");
    EXPECT_EQ(answer("check_file_exists", {{"path", root}, {"name", "a.md"}}), "true");
    EXPECT_EQ(answer("check_file_exists", {{"path", root}, {"name", "b.md"}}), "false");
    // An absolute name stands for itself.
    EXPECT_EQ(answer("check_file_exists", {{"path", "/nowhere"}, {"name", root / "a.md"}}), "true");
    EXPECT_EQ(answer("check_naked_path_file_exists", {{"path", root}}), "true");
    EXPECT_EQ(answer("check_naked_path_file_exists", {{"path", root / "a.md"}}), "true");
    // Looking below a regular file counts as absence, not as an error.
    EXPECT_EQ(answer("check_naked_path_file_exists", {{"path", root / "a.md" / "x"}}), "false");
}

TEST_F(WorkspaceFiles, VellarisIgnoreIsStoredVerbatim) {
    // Reading a missing file answers an empty string and leaves the folder as it was.
    EXPECT_EQ(answer("read_vellaris_ignore", {{"workspacePath", root}}), R"("")");
    EXPECT_FALSE(fs::exists(root / ".vellarisignore"));
    // The empty text comes last so that leftovers of the longer one before it would show.
    for (const std::string contents : {"a\r\nb", "# rules\n*.tmp\n", ""}) {
        EXPECT_EQ(
            answer("write_vellaris_ignore", {{"workspacePath", root}, {"contents", contents}}),
            "null");
        EXPECT_EQ(testing::read_text(root / ".vellarisignore"), contents);
        EXPECT_EQ(answer("read_vellaris_ignore", {{"workspacePath", root}}),
                  dump_json(ordered_json(contents)));
    }
    const std::string missing = (root / "missing").native();
    EXPECT_EQ(error("read_vellaris_ignore", {{"workspacePath", missing}}),
              "Workspace path does not exist: " + missing);
    EXPECT_EQ(error("write_vellaris_ignore", {{"workspacePath", missing}, {"contents", "x"}}),
              "Workspace path does not exist: " + missing);
    EXPECT_FALSE(fs::exists(missing));

    TempDir folder_named;
    fs::create_directory(folder_named.path() / ".vellarisignore");
    EXPECT_EQ(error("read_vellaris_ignore", {{"workspacePath", folder_named.path()}}),
              "Is a directory (os error 21)");
    // The byte 0xFF cannot occur in UTF-8. The file sits in a subfolder that acts as its own
    // workspace.
    m_temp.write("sub/.vellarisignore", "\xff");
    EXPECT_EQ(error("read_vellaris_ignore", {{"workspacePath", root / "sub"}}),
              "stream did not contain valid UTF-8");
}

TEST_F(WorkspaceFiles, WriteVellarisIgnoreIntoAFolderThatCannotBeWritten) {
    // The data folder is opened to everyone so that the refusal comes from root, which others may
    // enter but not write.
    ASSERT_EQ(::chmod(m_data.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const auto result = testing::run_process_unprivileged(
        {VELLARIS_INVOKE_PATH,
         "--data-dir",
         m_data.path(),
         "write_vellaris_ignore",
         dump_json(ordered_json{{"workspacePath", root}, {"contents", "x"}})});
    // Status 1 means that the command itself answered an error; bad usage or bad JSON arguments
    // would give 2.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Permission denied (os error 13)\n");
    EXPECT_FALSE(fs::exists(root / ".vellarisignore"));
}

}  // namespace
}  // namespace vellaris::workspace
