/*
 * Runs rename, move and duplicate commands on a temp workspace through an in-process app, whose
 * refresh hook is a recorder. The recorder has to stay empty until a file rename succeeds, and
 * then hold exactly one call.
 */
#include "lib/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

using testing::TempDir;

TEST(FileCommandsRefresh, OnlyARenamedFileRefreshesTheHeadingsOfItsOldThenNewId) {
    TempDir temp;
    const std::string root = (temp.path() / "ws").native();
    temp.write("ws/old.md", "# A\n");
    temp.write("ws/f/x.md", "x");
    testing::RefreshRecorder recorder;
    testing::InProcessApp app(temp.path() / "data", nullptr, nullptr, recorder.refresh());
    const auto call = [&](const std::string& name, const ordered_json& args) {
        return app.call_text(name, dump_json(args));
    };
    EXPECT_EQ(call("rename_file", {{"id", "missing.md"}, {"newId", "m.md"}, {"baseDir", root}}),
              "error: No such file or directory (os error 2)");
    call("rename_folder", {{"id", "f"}, {"newId", "g"}, {"baseDir", root}});
    // An empty target is the workspace root, so g/x.md becomes x.md, the id that the duplicate
    // uses next.
    call("move_file", {{"source", "g/x.md"}, {"target", ""}, {"baseDir", root}});
    call("duplicate_file", {{"id", "x.md"}, {"baseDir", root}});
    EXPECT_TRUE(recorder.calls().empty());
    // The folder rename above made g out of f, so the new id has a parent folder to land in.
    EXPECT_EQ(call("rename_file", {{"id", "old.md"}, {"newId", "g/new.md"}, {"baseDir", root}}),
              R"({"id":"g/new.md","name":"new.md","file_type":"file","category":"notes"})");
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{root + " | old.md | g/new.md"}));
}

}  // namespace
}  // namespace vellaris::workspace
