/*
 * Tests the newest modification time in a workspace tree, given in whole milliseconds. Each test
 * builds a tree, sets exact times with set_modified and compares the answer, through the tool or
 * by calling the functions directly. Creating or removing an entry stamps its parent folder with
 * the current time, so times are set after the tree is changed. A forgotten folder would otherwise
 * outweigh the small times used here.
 */
#include "workspace/watcher/dir_mtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::invoke_tool;
using testing::TempDir;

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW makes a link receive the time
// itself, which the link test needs.
void set_modified(const fs::path& path, std::int64_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Returns the printed number as text without its newline. A failed command is reported here, and
// the caller goes on with whatever was printed.
std::string mtime_answer(const TempDir& data, const fs::path& workspace) {
    const auto result = invoke_tool({"--data-dir",
                                     data.path(),
                                     "get_workspace_dir_mtime",
                                     dump_json(ordered_json{{"workspacePath", workspace}})});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
}

// Sets every entry of the tree, the root included, to `seconds`.
void age_tree(const fs::path& root, std::int64_t seconds) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        set_modified(entry.path(), seconds, 0);
    }
    set_modified(root, seconds, 0);
}

TEST(WorkspaceDirMtime, TheNewestCountedEntryInMillisecondsRoundedDown) {
    TempDir data;
    TempDir temp;
    const fs::path root = temp.path();
    // A workspace that does not exist answers 0 and is not an error.
    EXPECT_EQ(mtime_answer(data, root / "missing"), "0");

    set_modified(root, 1000, 0);
    EXPECT_EQ(mtime_answer(data, root), "1000000");  // the folder's own time

    temp.write("notes/a.md", "x");
    temp.write(".git/objects/x", "x");
    temp.write("node_modules/p/index.js", "x");
    temp.write("sub/.vscode/s.json", "x");
    temp.write("sub/.github/w.yml", "x");
    temp.write("sub/.DS_Store", "x");
    temp.write(".vellaris/views.json", "x");
    temp.write(".templates/t.md", "x");
    // Needed after the writes, which left every file and folder with the current time.
    age_tree(root, 2000);
    EXPECT_EQ(mtime_answer(data, root), "2000000");

    // Times in excluded trees do not count; .vellaris and .templates do.
    const struct {
        fs::path path;
        std::string answer;
    } cases[] = {
        {root / ".git" / "objects" / "x", "2000000"},
        {root / "node_modules" / "p" / "index.js", "2000000"},
        {root / "node_modules", "2000000"},
        {root / "sub" / ".vscode" / "s.json", "2000000"},
        {root / "sub" / ".github", "2000000"},
        {root / "sub" / ".DS_Store", "2000000"},
        {root / ".vellaris" / "views.json", "3000001"},
        {root / ".templates" / "t.md", "3000001"},
        {root / "notes", "3000001"},
    };
    for (const auto& c : cases) {
        // 3000 s and 1,999,999 ns are 3000001.999999 ms, so a counted entry gives 3000001;
        // rounding to nearest would give 3000002. An excluded one leaves the answer at 2000000.
        set_modified(c.path, 3000, 1'999'999);
        EXPECT_EQ(mtime_answer(data, root), c.answer) << c.path;
        // Puts the entry back to the common time, so each row sees one raised entry.
        set_modified(c.path, 2000, 0);
    }

    // A new empty folder raises the answer.
    fs::create_directory(root / "notes" / "new");
    // Making the subfolder stamped notes with the current time; it is reset so that the new
    // folder's 4000 s decide the answer.
    set_modified(root / "notes", 2000, 0);
    set_modified(root / "notes" / "new", 4000, 0);
    EXPECT_EQ(mtime_answer(data, root), "4000000");
}

TEST(WorkspaceDirMtime, LinksAreNotFollowedAndTimesBefore1970DoNotCount) {
    TempDir data;
    TempDir outside;
    outside.write("new.md", "x");
    set_modified(outside.path() / "new.md", 9000, 0);
    TempDir temp;
    const fs::path root = temp.path();
    temp.write("old.md", "x");
    fs::create_directory_symlink(outside.path(), root / "link");
    // 1 s and 999,900,000 ns are 1999.9 ms, rounded down to 1999. Following the link would find
    // new.md and answer 9000000.
    set_modified(root / "link", 1, 999'900'000);  // the link's own time counts
    set_modified(root / "old.md", -5, 0);
    set_modified(root, -10, 500'000'000);
    EXPECT_EQ(mtime_answer(data, root), "1999");

    ::unlink((root / "link").c_str());
    // Removing the link changed the root's time, so it is set again. With nothing left from after
    // 1970, the answer falls back to 0.
    set_modified(root, -10, 0);
    EXPECT_EQ(mtime_answer(data, root), "0");
}

TEST(WorkspaceDirMtime, TheParallelWalkAgreesWithTheSingleThreadedOne) {
    TempDir temp;
    for (int folder = 0; folder < 30; ++folder) {
        for (int note = 0; note < 5; ++note) {
            temp.write("f" + std::to_string(folder) + "/g/n" + std::to_string(note) + ".md", "x");
        }
    }
    age_tree(temp.path(), 5000);
    // One note deep in the tree is the newest: 6000 s and 123,456,789 ns give 6000123 ms. A walk
    // that lost a single folder could miss it and answer 5000000.
    set_modified(temp.path() / "f17" / "g" / "n3.md", 6000, 123'456'789);
    Runtime runtime(2, 3);
    EXPECT_EQ(newest_modification_millis(temp.path()), 6000123U);
    // The answer must not depend on how the folders are shared out, so one worker, two and eight
    // have to agree with the plain walk.
    for (std::size_t workers : {1U, 2U, 8U}) {
        EXPECT_EQ(newest_modification_millis(runtime, temp.path(), workers), 6000123U);
    }
}

}  // namespace
}  // namespace vellaris::workspace
