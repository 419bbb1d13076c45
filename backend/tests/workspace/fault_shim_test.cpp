// Note and database writes through vellaris-invoke with support/fault_shim.c
// preloaded: writes to files come out short and every second read or write
// is interrupted, and in some cases a file is renamed over the note during
// the save or a folder flush fails. Each command must answer success with
// its text whole on disk, or an error with the old text in place: never a
// false success, a damaged file or a stray temporary file.

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::ProcessResult;
using testing::RawDatabase;
using testing::read_bytes;
using testing::TempDir;

// One command in a process of its own with the shim and `environment`.
ProcessResult invoke_under_shim(const fs::path& data,
                                const std::string& command,
                                const json& args,
                                const std::vector<std::string>& environment = {}) {
    // The shim comes before the sanitizer's runtime in the library order.
    const char* asan = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe)
    std::vector<std::string> argv{"/usr/bin/env",
                                  std::string("LD_PRELOAD=") + VELLARIS_FAULT_SHIM_PATH,
                                  "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                      ":verify_asan_link_order=0",
                                  "VELLARIS_SHIM_REPORT=" + (data / "shim-report").string()};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(),
                {VELLARIS_INVOKE_PATH, "--data-dir", data.string(), command, args.dump()});
    return testing::run_process(argv);
}

std::string filled(std::size_t size, std::string_view unit) {
    std::string text;
    while (text.size() < size) {
        text.append(unit);
    }
    text.resize(size);
    return text;
}

json save(const TempDir& work, const std::string& id, const std::string& text) {
    return {{"baseDir", work.path().string()},
            {"id", id},
            {"markdown", text},
            {"customExtensions", json::array()}};
}

json convert(const TempDir& work, const std::string& id) {
    return {{"sourceId", id},
            {"targetId", "T.md"},
            {"line", 1},
            {"col", 4},
            {"length", 5},
            {"expectedText", "Alpha"},
            {"workspaceRoot", work.path().string()}};
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(FaultShim, ShortWritesAndInterruptionsLeaveEveryWriteWhole) {
    TempDir data;
    TempDir work;
    // Below the size of one command-line argument.
    const std::string large = filled(std::size_t{100} * 1000, "a line of the note\n");
    work.write("n.md", "old\n");
    work.write("m.md", "see Alpha here\n");
    json shrink = save(work, "n.md", "short\n");
    shrink["expectedCurrentContent"] = large;
    const std::string change =
        R"({"id":"big","chatId":"c","createdAt":1797679012000,"kind":"create-note","path":"a.md"})";
    json record = {{"workspaceId", "w"}, {"change", json::parse(change)}};
    record["change"]["nextContent"] = large;

    struct Case {
        std::string command;
        json args;
        std::string file;  ///< in the workspace, empty for the database
        std::string text;  ///< what it holds afterwards
    };
    const Case cases[] = {
        {"save_and_extract", save(work, "n.md", large), "n.md", large},
        {"save_and_extract", shrink, "n.md", "short\n"},
        {"create_note_with_content", save(work, "c.md", large), "c.md", large},
        {"convert_mention_to_link", convert(work, "m.md"), "m.md", "see [[T]] here\n"},
        {"record_agent_change", record, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.file);
        const auto result = invoke_under_shim(data.path(), c.command, c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        if (!c.file.empty()) {
            EXPECT_TRUE(read_bytes(work.path() / c.file) == c.text);
        }
    }
    EXPECT_EQ(names_in(work.path()), (std::set<std::string>{"c.md", "m.md", "n.md"}));
    // The shim did take effect.
    EXPECT_NE(read_bytes(data.path() / "shim-report").find("short writes "), std::string::npos);
    EXPECT_EQ(read_bytes(data.path() / "shim-report").find("short writes 0,"), std::string::npos);

    RawDatabase database(data.path() / "vellaris.sqlite");
    EXPECT_EQ(database.rows("PRAGMA integrity_check"), "ok\n");
    const auto listed = testing::invoke_tool(
        {"--data-dir", data.path(), "get_agent_change", R"({"workspaceId":"w","id":"big"})"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(json::parse(listed.out)["nextContent"] == large);
}

TEST(FaultShim, ARenameOverTheNoteDuringASaveFailsTheSave) {
    TempDir data;
    TempDir work;
    const fs::path note = work.path() / "n.md";
    const std::string old_text = "the note as it was, longer than the new text\n";
    struct Case {
        std::string label;
        json args;
    };
    json checked = save(work, "n.md", "the app's text\n");
    checked["expectedCurrentContent"] = old_text;
    const Case cases[] = {
        {"unchecked", save(work, "n.md", "the app's text, longer than the old one was\n")},
        {"checked", checked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        work.write("n.md", old_text);
        work.write("n.md.outside", "saved by another program\n");
        const auto result = invoke_under_shim(
            data.path(), "save_and_extract", c.args, {"VELLARIS_SHIM_REPLACE=" + note.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "the note changed before the operation could be applied\n");
        EXPECT_EQ(read_bytes(note), "saved by another program\n");
    }
}

TEST(FaultShim, AFailedFolderFlushIsReported) {
    TempDir data;
    TempDir work;
    work.write("m.md", "see Alpha here\n");
    const std::vector<std::string> failing{"VELLARIS_SHIM_FAIL_FOLDER_SYNC=1"};
    // The conversion has renamed by then: the note is new, the answer says
    // it may not outlast a power cut.
    const auto converted =
        invoke_under_shim(data.path(), "convert_mention_to_link", convert(work, "m.md"), failing);
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.err, "rename: Input/output error (os error 5)\n");
    EXPECT_EQ(read_bytes(work.path() / "m.md"), "see [[T]] here\n");
    // A created note that is not safely named is taken back.
    const auto created = invoke_under_shim(
        data.path(), "create_note_with_content", save(work, "c.md", "new\n"), failing);
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(created.err, "Input/output error (os error 5)\n");
    EXPECT_EQ(names_in(work.path()), (std::set<std::string>{"m.md"}));
}

}  // namespace
}  // namespace vellaris
