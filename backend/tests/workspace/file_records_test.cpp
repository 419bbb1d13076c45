/*
 * Checks how a path on disk becomes a file entry with its timestamps, and how the records are
 * written as JSON. Most comparisons use the JSON text, so key order and left-out keys count as
 * well as values. Each test that loads entries makes its own runtime and shuts it down at the end.
 */
#include "workspace/file_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets the access time and the modification time to the same instant. A failed check ends only
// this helper, not the test that called it.
void set_modified(const fs::path& path, std::int64_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Turns success and failure alike into one string, so both fit in the same table. The timestamps
// are left out because they differ from run to run.
std::string describe(const Result<std::pair<FileEntry, FileTimestamps>>& loaded) {
    if (!loaded) {
        return "error: " + loaded.error().message;
    }
    return dump_json(to_json(loaded->first));
}

TEST(LoadFileEntry, DescribesFilesAndFoldersByTheirPlaceInTheWorkspace) {
    TempDir temp;
    Runtime runtime(1, 2);
    const fs::path& root = temp.path();
    temp.write("Daily/Weekly/2024-W1.md", "week");
    temp.write(".vellaris/inbox/i.md", "");
    temp.write("top.md", "");
    // A trailing slash changes a folder's category but not its id or name: Daily/Weekly is
    // "daily", Daily/Weekly/ is "weekly". Daily/.. leads to a real folder and is still refused, as
    // ".." is no file name, and /tmp fails for lying outside the root.
    const std::pair<fs::path, std::string> cases[] = {
        {root / "Daily/Weekly/2024-W1.md",
         R"({"id":"Daily/Weekly/2024-W1.md","name":"2024-W1.md","file_type":"file","category":"weekly"})"},
        {root / ".vellaris/inbox/i.md",
         R"({"id":".vellaris/inbox/i.md","name":"i.md","file_type":"file","category":"inbox"})"},
        {root / "top.md",
         R"({"id":"top.md","name":"top.md","file_type":"file","category":"notes"})"},
        {root / "Daily/Weekly",
         R"({"id":"Daily/Weekly","name":"Weekly","file_type":"directory","category":"daily"})"},
        {root / "Daily/Weekly/",
         R"({"id":"Daily/Weekly","name":"Weekly","file_type":"directory","category":"weekly"})"},
        {root / "missing.md", "error: No such file or directory (os error 2)"},
        {root / "top.md/x", "error: Not a directory (os error 20)"},
        {root / "Daily/..", "error: Invalid file name"},
        {"/tmp", "error: Failed to strip prefix: prefix not found"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(describe(load_file_entry(runtime, path, root)), want);
    }
    runtime.shutdown();
}

TEST(LoadFileEntry, SplitsTimesIntoSecondsAndNanosAndClampsTimesBeforeTheEpoch) {
    TempDir temp;
    Runtime runtime(1, 2);
    const fs::path file = temp.write("a.md", "12345");
    set_modified(file, 1700000000, 123456789);
    auto loaded = load_file_entry(runtime, file, temp.path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    const FileTimestamps& stamps = loaded->second;
    EXPECT_EQ(stamps.id, "a.md");
    EXPECT_EQ(stamps.modified, 1700000000U);
    EXPECT_EQ(stamps.modified_nanos, 123456789U);
    EXPECT_EQ(stamps.size, 5U);
    EXPECT_GT(stamps.created, 0U);  // a birth time, or the modification time where there is none

    // A time 100 seconds before the epoch has no unsigned form, so it becomes 0, and the 500
    // nanoseconds are dropped with it.
    set_modified(file, -100, 500);
    loaded = load_file_entry(runtime, file, temp.path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    // The first 55 characters end at the quote that opens the key after size. The rest is not
    // compared, as the test does not set the creation time.
    EXPECT_EQ(dump_json(to_json(loaded->second)).substr(0, 55),
              R"({"id":"a.md","modified":0,"modified_nanos":0,"size":5,")");
    runtime.shutdown();
}

TEST(FileRecords, WriteTheirKeysInOrderAndLeaveOutAbsentContent) {
    NoteMetadata metadata{"n.md", {"a.md"}, {"t"}, {}, "file", "notes", "markdown", std::nullopt};
    EXPECT_EQ(
        dump_json(to_json(metadata)),
        R"({"id":"n.md","linked":["a.md"],"tags":["t"],"tasks":{"complete":[],"incomplete":[]},)"
        R"("file_type":"file","category":"notes","type":"markdown"})");
    // Empty content is not absent content: the key is written with an empty string.
    metadata.content = "";
    EXPECT_TRUE(dump_json(to_json(metadata)).ends_with(R"("type":"markdown","content":""})"));
    EXPECT_EQ(
        dump_json(to_json(ContentStatsRow{"n.md", {1, 2, 3, 4}})),
        R"({"id":"n.md","word_count":1,"char_count":2,"line_count":3,"reading_time_secs":4})");
    EXPECT_EQ(dump_json(to_json(NoteFrontmatter{"n.md", "a: 1"})),
              R"({"id":"n.md","data":"a: 1"})");
    EXPECT_EQ(dump_json(to_json(WorkspaceInfo{"W", "u", "/w"})),
              R"({"name":"W","uuid":"u","path":"/w"})");
}

}  // namespace
}  // namespace vellaris::workspace
