/*
 * Pins down which paths count as inside a workspace: ids joined to a root, absolute paths cut back
 * to the part below a root, and the root itself. Each case hands a spelling or a small folder tree
 * to one of three functions and compares the answer as plain text, so a wrong path and a wrong
 * error show up alike. The links are made on disk, because the verdict depends on where the system
 * would follow them.
 */
#include "workspace/path_guard.hpp"

#include <filesystem>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The answer as text: the joined path relative to `root`, or "error: " and the text.
std::string guard(const fs::path& root, std::string_view id) {
    const auto resolved = resolve_workspace_path(root, id);
    if (!resolved) {
        return "error: " + resolved.error().message;
    }
    // The prefix is the root as the caller spelled it. An answer built on the canonical root would
    // come out as "not below root: ..." when the root is itself a link, and fail the comparison.
    const std::string prefix = root.native() + "/";
    const std::string& text = resolved->native();
    return text.starts_with(prefix) ? text.substr(prefix.size()) : "not below root: " + text;
}

TEST(ResolveWorkspacePath, RefusesIdsThatLeaveTheWorkspaceBySpelling) {
    TempDir temp;
    const fs::path root = temp.path() / "ws";
    fs::create_directories(root / "Notes");
    const std::string refused = "error: path must stay within the workspace";
    // A drive letter with its colon or a leading backslash refuses an id, but "a\\b.md" passes.
    // ".." counts only as a whole name, so "..x/y.." passes, and "." is refused at the start but
    // kept in "a/./b". The NUL case needs its length of 6, since a string built from the bare
    // literal would stop after "a".
    const std::pair<std::string, std::string> cases[] = {
        {"", refused},
        {"../x.md", refused},
        {"a/../b.md", refused},
        {"a/..", refused},
        {"./a.md", refused},
        {".", refused},
        {"/etc/x", refused},
        {"C:\\Windows\\x.md", refused},
        {"C:a", refused},
        {"\\x.md", refused},
        {"\\\\server\\share\\x.md", refused},
        {"//", refused},
        {std::string("a\0b.md", 6), refused},
        // The answer is the root joined with the id exactly as sent.
        {"a/./b", "a/./b"},
        {"a//b/", "a//b/"},
        {"a\\b.md", "a\\b.md"},
        {"Notes/new/Deep/Note.md", "Notes/new/Deep/Note.md"},
        {"..x/y..", "..x/y.."},
    };
    for (const auto& [id, want] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(guard(root, id), want);
    }
}

TEST(ResolveWorkspacePath, JudgesSymbolicLinksByWhereAWriteWouldLand) {
    TempDir temp;
    const fs::path root = temp.path() / "ws";
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(root / "Notes");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "Link");
    // The target does not exist, yet a write through the link would create it outside, so a
    // dangling link is judged by its target.
    fs::create_symlink(outside / "missing.md", root / "out.md");
    fs::create_symlink(outside / "missing-dir", root / "Gone");
    // A relative target counts from the folder that holds the link, so from ws this is the outside
    // folder beside it.
    fs::create_symlink("../outside/x.md", root / "relative-out.md");
    // Also dangling, but the target lies inside the root, so the id is accepted and answered as
    // sent.
    fs::create_symlink(root / "Notes" / "later.md", root / "later.md");
    fs::create_symlink("Notes", root / "Alias");
    fs::create_symlink("Hop", root / "Chain");  // Chain -> Hop (dangling at first)
    // Chain names Hop and Hop leads out, so looking at the first link alone would wrongly accept
    // Chain/x.md.
    fs::create_symlink(outside / "deep", root / "Hop");
    fs::create_symlink("Loop", root / "Loop");

    const std::string outside_text = "error: path resolves outside the workspace";
    const std::pair<std::string, std::string> cases[] = {
        {"Link/x.md", outside_text},
        {"Link", outside_text},
        {"out.md", outside_text},
        {"Gone/x.md", outside_text},
        {"Gone/a/b/c.md", outside_text},
        {"relative-out.md", outside_text},
        {"Chain/x.md", outside_text},
        {"Loop/x.md", "error: Too many levels of symbolic links (os error 40)"},
        {"later.md", "later.md"},
        {"Alias/new/x.md", "Alias/new/x.md"},
    };
    for (const auto& [id, want] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(guard(root, id), want);
    }
}

// An id of thousands of names, far past what the system can name, is judged
// by its nearest existing ancestor like any other (it once took minutes).
TEST(ResolveWorkspacePath, JudgesAnIdOfManyThousandNamesByItsExistingAncestor) {
    TempDir temp;
    const fs::path root = temp.path() / "ws";
    fs::create_directories(root / "Notes");
    fs::create_directories(temp.path() / "outside");
    fs::create_directory_symlink(temp.path() / "outside", root / "Link");
    std::string deep;
    // 20,000 names of two bytes plus "x.md" make 40,004 bytes, against a Linux path limit of
    // 4,096.
    for (int i = 0; i < 20'000; ++i) {
        deep += "d/";
    }
    deep += "x.md";
    EXPECT_EQ(guard(root, "Notes/" + deep), "Notes/" + deep);
    EXPECT_EQ(guard(root, "Link/" + deep), "error: path resolves outside the workspace");
}

// A root that is a link has to be resolved first, or targets below "real" would seem to lie
// outside "via-link". A root that cannot be resolved passes on the system's error: 2 when missing,
// 20 when a plain file stands in the way, 22 for an embedded NUL.
TEST(ResolveWorkspacePath, ComparesAgainstTheCanonicalRoot) {
    TempDir temp;
    const fs::path real = temp.path() / "real";
    fs::create_directories(real / "Notes");
    fs::create_directory_symlink(real, temp.path() / "via-link");
    EXPECT_EQ(guard(temp.path() / "via-link", "Notes/x.md"), "Notes/x.md");
    EXPECT_EQ(guard(temp.path() / "missing", "x.md"),
              "error: No such file or directory (os error 2)");
    temp.write("file", "");
    EXPECT_EQ(guard(temp.path() / "file" / "ws", "x.md"), "error: Not a directory (os error 20)");
    EXPECT_EQ(guard(fs::path(std::string("/tm\0p", 5)), "x.md"),
              "error: Invalid argument (os error 22)");
}

TEST(StripWorkspacePrefix, AnswersTheRestAfterTheRootComponents) {
    // The prefix is compared by whole names, so "/ws2" does not match "/ws" although its text
    // starts that way. Separators and "." right after the root are dropped, while the rest keeps
    // its doubled slashes.
    const std::pair<std::string, std::string> cases[] = {
        {"/ws", ""},
        {"/ws/", ""},
        {"/ws/sub/a.md", "sub/a.md"},
        {"/ws//sub//a.md", "sub//a.md"},
        {"/ws/./sub/a.md", "sub/a.md"},
        {"/ws/a\\b.md", "a\\b.md"},
        {"/ws2/a.md", "error: Failed to strip prefix: prefix not found"},
        {"/other/a.md", "error: Failed to strip prefix: prefix not found"},
        {"ws/a.md", "error: Failed to strip prefix: prefix not found"},
        {"/ws/bad\xff.md", "error: Failed to convert path to string"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        const auto got = strip_workspace_prefix(path, "/ws");
        EXPECT_EQ(got ? *got : "error: " + got.error().message, want);
    }
}

TEST(RequireWorkspacePath, AcceptsAnythingThatExists) {
    TempDir temp;
    const auto file = temp.write("plain.txt", "x");
    const auto existing = require_workspace_path(file.native());
    ASSERT_TRUE(existing.has_value());
    EXPECT_EQ(*existing, file);
    const std::string missing = (temp.path() / "nope").native();
    const auto refused = require_workspace_path(missing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Workspace path does not exist: " + missing);
}

}  // namespace
}  // namespace vellaris::workspace
