/*
 * Runs file commands through an in-process app and records each call of the heading index refresh.
 * A failed rename, a folder rename, a move and a duplicate must leave no record, while a
 * successful file rename leaves one with the old id before the new. The commands build on each
 * other's results, so their order matters.
 */
#include <mutex>

#include "lib/json.hpp"
#include "markdown/notes/heading_refresh.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

using testing::TempDir;

TEST(FileCommandsRefresh, OnlyARenamedFileRefreshesTheHeadingsOfItsOldThenNewId) {
    TempDir temp;
    const std::string root = (temp.path() / "ws").native();
    temp.write("ws/old.md", "# A\n");
    temp.write("ws/f/x.md", "x");
    testing::InProcessApp app(temp.path() / "data");
    // The recording handler locks this for each write to calls, and the final check locks it for
    // reading.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Installed after the back end, which installs the heading index's own.
    const HeadingIndexRefresh replaced = set_heading_index_refresh(
        [&](AppContext&, const std::string& workspace, const NotePathList& ids) {
            const std::lock_guard lock(mutex);
            std::string line = workspace;
            for (const std::string& id : ids.value_or(std::vector<std::string>{})) {
                line += " | " + id;
            }
            calls.push_back(std::move(line));
        });
    const auto call = [&](const std::string& name, const ordered_json& args) {
        return app.call_text(name, dump_json(args));
    };
    EXPECT_EQ(call("rename_file", {{"id", "missing.md"}, {"newId", "m.md"}, {"baseDir", root}}),
              "error: No such file or directory (os error 2)");
    call("rename_folder", {{"id", "f"}, {"newId", "g"}, {"baseDir", root}});
    // The path uses the folder's new name, and the empty target is the workspace root, where the
    // next command finds x.md.
    call("move_file", {{"source", "g/x.md"}, {"target", ""}, {"baseDir", root}});
    call("duplicate_file", {{"id", "x.md"}, {"baseDir", root}});
    EXPECT_EQ(call("rename_file", {{"id", "old.md"}, {"newId", "g/new.md"}, {"baseDir", root}}),
              R"({"id":"g/new.md","name":"new.md","file_type":"file","category":"notes"})");
    // The handler refers to local variables that are destroyed before app, so the former one must
    // be back in place by then.
    set_heading_index_refresh(replaced);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{root + " | old.md | g/new.md"}));
}

}  // namespace
}  // namespace vellaris::markdown
