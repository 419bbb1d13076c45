/*
 * Checks the helpers that split file names, take the last name of a path, and rename or copy
 * without replacing anything. The name tests work on plain strings, while the file tests use a
 * temp folder. Those look at the error text and also at the disk, because a refused call must
 * leave both sides as they were.
 */
#include "workspace/file_ops.hpp"

#include <fstream>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

TEST(SplitFileName, SplitsAtTheLastDotUnlessItLeadsTheName) {
    struct Case {
        const char* name;
        const char* stem;
        const char* extension;  // nullptr: none
    };
    // A leading dot starts no extension, so .gitignore is all stem, while .env.local splits at its
    // second dot. "memo." has an empty extension, which is not the same as having none.
    const Case cases[] = {
        {"Plan.md", "Plan", "md"},
        {"archive.tar.gz", "archive.tar", "gz"},
        {"README", "README", nullptr},
        {".gitignore", ".gitignore", nullptr},
        {".env.local", ".env", "local"},
        {"memo.", "memo", ""},
        {"..", "..", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileNameParts parts = split_file_name(c.name);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension.has_value(), c.extension != nullptr);
        // Both sides are checked first, so a mismatch reported above doesn't go on to read an
        // absent value.
        if (c.extension != nullptr && parts.extension) {
            EXPECT_EQ(*parts.extension, c.extension);
        }
    }
}

TEST(LastPathName, IgnoresTrailingSeparatorsAndHasNoneForRootsAndParents) {
    EXPECT_EQ(last_path_name("/a/b.md"), "b.md");
    EXPECT_EQ(last_path_name("/a/b/"), "b");
    // A final "." is skipped like a trailing slash, whereas a final ".." names nothing.
    EXPECT_EQ(last_path_name("/a/b/."), "b");
    EXPECT_EQ(last_path_name("b"), "b");
    EXPECT_EQ(last_path_name("/"), std::nullopt);
    EXPECT_EQ(last_path_name("/a/.."), std::nullopt);
    EXPECT_EQ(last_path_name(""), std::nullopt);
}

TEST(RenameWithoutReplacing, RefusesATakenNameAndRenamesACaseChange) {
    testing::TempDir dir;
    const fs::path a = dir.write("a.md", "a");
    const fs::path b = dir.write("b.md", "b");
    auto refused = rename_without_replacing(a, b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "File exists (os error 17)");
    EXPECT_TRUE(fs::exists(a));

    // A case-only rename renames.
    ASSERT_TRUE(rename_without_replacing(a, dir.path() / "A.md"));
    // Holds where the file system tells letter case apart; elsewhere a.md would still find A.md.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(dir.path() / "A.md"));
    // Two names of one file that differ in more than case: still refused.
    fs::create_hard_link(b, dir.path() / "c.md");
    EXPECT_FALSE(rename_without_replacing(b, dir.path() / "c.md"));
    EXPECT_TRUE(fs::exists(b));

    EXPECT_EQ(rename_without_replacing(dir.path() / "gone", dir.path() / "x").error().message,
              "No such file or directory (os error 2)");
    // The explicit length keeps the zero byte inside the path instead of ending it after "a".
    EXPECT_EQ(rename_without_replacing(std::string("a\0b", 3), dir.path() / "x").error().message,
              "Invalid argument (os error 22)");
}

TEST(CopyFileNew, CopiesBytesAndModeAndNeverReplaces) {
    testing::TempDir dir;
    const fs::path from = dir.write("from.bin", std::string("\0\1\2", 3));
    // Read and execute without write is a mode that a newly created file would not get by itself,
    // so a match shows it was copied.
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path to = dir.path() / "to.bin";
    ASSERT_TRUE(copy_file_new(from, to));
    std::ifstream in(to, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\0\1\2", 3));
    EXPECT_EQ(fs::status(to).permissions(), fs::status(from).permissions());

    const fs::path taken = dir.write("taken", "keep");
    EXPECT_EQ(copy_file_new(from, taken).error().message, "File exists (os error 17)");
    std::ifstream kept(taken, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_EQ(copy_file_new(dir.path(), dir.path() / "d").error().message,
              "Is a directory (os error 21)");
    // A folder as the source must fail without leaving an empty target.
    EXPECT_FALSE(fs::exists(dir.path() / "d"));
}

}  // namespace
}  // namespace vellaris::workspace
