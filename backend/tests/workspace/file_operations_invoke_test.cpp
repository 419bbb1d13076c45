// Moving, renaming, duplicating, copying, storing and importing end to end,
// as a script runs them through vellaris-invoke on real temp folders.

#include <fstream>
#include <map>

#include "lib/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::invoke_tool;
using testing::TempDir;

// Binary mode and raw stream iterators keep zero bytes and line ends as they are. A file that
// cannot be opened reads as an empty string, just like an empty file.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One command with its arguments. Its index in the step list becomes the request id, which is how
// the answer finds its way back.
struct Step {
    std::string command;
    json args;
};

// Runs the steps in one --stdio session: they are all writes of one caller,
// so they run in order. Answers each step's {"ok":…} or {"err":…}, in step order.
std::vector<json> run_steps(const fs::path& data, const std::vector<Step>& steps) {
    std::string input;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // One request per line: dump() escapes line breaks inside strings, so a request can't
        // spill over into the next line.
        input += json{{"id", i}, {"cmd", steps[i].command}, {"args", steps[i].args}}.dump() + "\n";
    }
    const auto result = invoke_tool({"--stdio", "--data-dir", data.string()}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    // A step that gets no answer keeps a null value here, which then fails the comparison in the
    // test.
    std::vector<json> answers(steps.size());
    std::size_t start = 0;
    while (start < result.out.size()) {
        const std::size_t end = result.out.find('\n', start);
        const json line = json::parse(result.out.substr(start, end - start));
        start = end + 1;
        // Lines without a numeric id belong to no step and are passed over. The id decides the
        // slot, so answers may arrive in any order, and at() throws on an id beyond the steps.
        if (line.contains("id") && line["id"].is_number()) {
            json answer = line;
            // Without the id only "ok" or "err" is left, so a test can compare the whole answer
            // with a literal.
            answer.erase("id");
            answers.at(line["id"].get<std::size_t>()) = answer;
        }
    }
    return answers;
}

// Every file below `root` with its bytes; folders as "/".
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // The map sorts by id, so two snapshots compare equal whatever order the file system lists its
    // entries in.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string id = fs::relative(entry.path(), root).string();
        out[id] = entry.is_directory() ? "/" : read_bytes(entry.path());
    }
    return out;
}

// Builds the record expected for an item. The name comes from the last part of the id, so "dest/a
// 2.md" gives "a 2.md". Key order plays no part when two json objects are compared.
json entry(const std::string& id, const std::string& type, const std::string& category) {
    return {{"id", id},
            {"name", fs::path(id).filename().string()},
            {"file_type", type},
            {"category", category}};
}

// All steps act on one workspace, so their order matters: dest must still have its old name while
// files are moved into it. The snapshot at the end also catches a refused step that changed
// something before it failed.
TEST(FileOperationsThroughInvoke, MovesAndRenamesNumberFreeNamesAndNeverReplace) {
    TempDir data;
    TempDir ws;
    const std::string base = ws.path().string();
    ws.write("notes/a.md", "a\n");
    ws.write("dest/a.md", "dest a\n");
    // With a.md and a 1.md both taken in dest, the moved a.md has to become a 2.md.
    ws.write("dest/a 1.md", "dest a 1\n");
    ws.write("README", "readme\n");
    ws.write("dest/README", "dest readme\n");
    ws.write("sub/x/inside.md", "x\n");
    ws.write("x/keep.md", "top x\n");
    // A folder x and a file "x 1" take the first two names, so the moved folder becomes "x 2":
    // files and folders share one set of names.
    ws.write("x 1", "a file named x 1\n");
    ws.write("Plan.md", "# Plan\n");
    // Links to the note that is renamed below. The final comparison expects these bytes unchanged,
    // so the rename must not rewrite the link.
    ws.write("other.md", "[[Plan]]\n");
    ws.write("Projects/sub/p.md", "p\n");
    // Taken before the first step, since the expected end state is made from it by changing ids
    // alone.
    const auto before = snapshot(ws.path());

    const auto answers = run_steps(
        data.path(),
        {
            {"move_file", {{"source", "notes/a.md"}, {"target", "dest"}, {"baseDir", base}}},
            {"move_file", {{"source", "README"}, {"target", "dest"}, {"baseDir", base}}},
            {"move_folder", {{"source", "sub/x"}, {"target", ""}, {"baseDir", base}}},
            {"rename_file", {{"id", "Plan.md"}, {"newId", "notes/Plan 2.md"}, {"baseDir", base}}},
            {"rename_file", {{"id", "other.md"}, {"newId", "dest/a.md"}, {"baseDir", base}}},
            {"move_folder",
             {{"source", "Projects"}, {"target", "Projects/sub"}, {"baseDir", base}}},
            {"move_file", {{"source", "../outside.md"}, {"target", ""}, {"baseDir", base}}},
            {"move_file", {{"source", "other.md"}, {"target", "/tmp"}, {"baseDir", base}}},
            {"rename_folder", {{"id", "dest"}, {"newId", "done"}, {"baseDir", base}}},
            {"move_file", {{"source", "missing.md"}, {"target", ""}, {"baseDir", base}}},
        });

    // A move answers a pair, the entry and then a record with id and size. The check is fatal
    // because the lines below index into the pair.
    ASSERT_EQ(answers[0]["ok"].size(), 2U) << answers[0];
    EXPECT_EQ(answers[0]["ok"][0], entry("dest/a 2.md", "file", "notes"));
    EXPECT_EQ(answers[0]["ok"][1]["id"], "dest/a 2.md");
    // The size is in bytes: "a" and the line break make 2.
    EXPECT_EQ(answers[0]["ok"][1]["size"], 2);
    // Without an extension the number goes at the very end of the name.
    EXPECT_EQ(answers[1]["ok"][0], entry("dest/README 1", "file", "notes"));
    EXPECT_EQ(answers[2]["ok"][0], entry("x 2", "directory", "notes"));
    // A rename answers the entry alone.
    EXPECT_EQ(answers[3], json({{"ok", entry("notes/Plan 2.md", "file", "notes")}}));
    // A rename asks for one exact name, so a taken one is an error and no number is added as in a
    // move.
    EXPECT_EQ(answers[4], json({{"err", "File exists (os error 17)"}}));
    // A folder can't be moved into its own subfolder.
    EXPECT_EQ(answers[5], json({{"err", "Invalid argument (os error 22)"}}));
    // Both ways out of the workspace get the same answer: a source that climbs with ".." and, in
    // the next answer, an absolute target.
    EXPECT_EQ(answers[6], json({{"err", "path must stay within the workspace"}}));
    EXPECT_EQ(answers[7], json({{"err", "path must stay within the workspace"}}));
    // Renaming a folder, unlike renaming a file, answers an array with the entry in front.
    EXPECT_EQ(answers[8]["ok"][0], entry("done", "directory", "notes"));
    EXPECT_EQ(answers[9], json({{"err", "No such file or directory (os error 2)"}}));

    // Only the moved items changed place; every byte stayed as it was.
    auto want = before;
    // Gives an expected item a new id and keeps its bytes. The check for an empty node is needed
    // because a key can't be set on one, and it reports a source id that isn't in the map.
    const auto moved = [&](const std::string& from, const std::string& to) {
        auto node = want.extract(from);
        ASSERT_FALSE(node.empty()) << from;
        node.key() = to;
        want.insert(std::move(node));
    };
    moved("notes/a.md", "dest/a 2.md");
    moved("README", "dest/README 1");
    // A folder and its content are separate keys, so both are moved by hand. The emptied parent
    // sub stays in the map, as it must stay on disk.
    moved("sub/x", "x 2");
    moved("sub/x/inside.md", "x 2/inside.md");
    moved("Plan.md", "notes/Plan 2.md");
    std::map<std::string, std::string> renamed;
    for (auto& [id, bytes] : want) {
        // Applied after the moves, as in the steps, so it also covers what was moved into dest:
        // "dest/a 2.md" becomes "done/a 2.md". substr(4) cuts off the four letters of "dest".
        renamed[id.starts_with("dest") ? "done" + id.substr(4) : id] = bytes;
    }
    EXPECT_EQ(snapshot(ws.path()), renamed);
}

// Sets two kinds of copy against each other: duplicating inside the workspace drops the sharing
// keys from a note's front matter, while copying in from a path keeps every byte.
TEST(FileOperationsThroughInvoke, DuplicatesStripSharingKeysAndCopiesKeepBytes) {
    TempDir data;
    TempDir ws;
    TempDir outside;
    const std::string base = ws.path().string();
    const std::string shared =
        "---\ntitle: P\nvel.share_id: abc\n  - indented\n\nnext: 1\n---\nBody\n";
    // The indented line and the blank line after vel.share_id go together with that key; the next
    // unindented key ends the cut.
    const std::string stripped = "---\ntitle: P\nnext: 1\n---\nBody\n";
    ws.write("Projects/p.md", shared);
    ws.write("Projects/Plan.markdown", shared);
    // The upper-case extension still counts as a note. The sharing key is the only one here, so
    // the whole front matter goes and the copy holds just "q" and its line break.
    ws.write("Projects/deep/q.MD", "---\nvel.share_x: 1\n---\nq\n");
    // The length is passed because the text contains a zero byte, which would otherwise end it
    // after four bytes.
    ws.write("Projects/deep/img.png", std::string("\x89PNG\0\xff", 6));
    ws.write("LICENSE", "text\n");
    // These two bytes are not valid UTF-8, so duplicating the note has to fail when it is read as
    // text.
    ws.write("bin.md", std::string("\xff\xfe", 2));
    ws.write("report.md", "mine\n");
    outside.write("report.md", "theirs\n");
    outside.write("tree/a.md", shared);

    const auto answers = run_steps(
        data.path(),
        {
            {"duplicate_file", {{"id", "Projects/p.md"}, {"baseDir", base}}},
            {"duplicate_file", {{"id", "Projects/p.md"}, {"baseDir", base}}},
            {"duplicate_file", {{"id", "LICENSE"}, {"baseDir", base}}},
            {"duplicate_file", {{"id", "bin.md"}, {"baseDir", base}}},
            {"duplicate_folder", {{"id", "Projects"}, {"baseDir", base}}},
            {"duplicate_folder", {{"id", "LICENSE"}, {"baseDir", base}}},
            {"copy_entity_to_workspace",
             {{"sourcePath", (outside.path() / "report.md").string()},
              {"targetWorkspacePath", base}}},
            {"copy_entity_to_workspace",
             {{"sourcePath", (outside.path() / "tree").string()}, {"targetWorkspacePath", base}}},
            {"copy_entity_to_workspace",
             {{"sourcePath", base}, {"targetWorkspacePath", base + "/Projects"}}},
            {"copy_entity_to_workspace",
             {{"sourcePath", base + "/nothing"}, {"targetWorkspacePath", base}}},
            {"copy_entity_to_workspace",
             {{"sourcePath", base + "/LICENSE"}, {"targetWorkspacePath", base + "/nothing"}}},
        });

    EXPECT_EQ(answers[0]["ok"][0], entry("Projects/p_copy.md", "file", "notes")) << answers[0];
    // The first duplicate took p_copy.md, so the second adds a number after the suffix.
    EXPECT_EQ(answers[1]["ok"][0], entry("Projects/p_copy_1.md", "file", "notes"));
    EXPECT_EQ(read_bytes(ws.path() / "Projects/p_copy.md"), stripped);
    EXPECT_EQ(read_bytes(ws.path() / "Projects/p.md"), shared);
    // A file without an extension gains .md in its duplicate.
    EXPECT_EQ(answers[2]["ok"][0], entry("LICENSE_copy.md", "file", "notes"));
    EXPECT_EQ(answers[3], json({{"err", "stream did not contain valid UTF-8"}}));
    // The refused duplicate must leave no empty or partial file behind.
    EXPECT_FALSE(fs::exists(ws.path() / "bin_copy.md"));

    // The folder's copy: the new folder first, then each folder's children
    // in reverse listing order, each followed by its own subtree.
    const fs::path copy = ws.path() / "Projects_copy";
    std::vector<std::string> want_order;
    // The order in which a folder lists its children is not specified, so the expected order is
    // worked out from the real listing. The child pushed last is popped first, which reverses the
    // listing, and its own children go on top of the stack, so its subtree is finished before its
    // siblings.
    std::vector<fs::path> stack{copy};
    while (!stack.empty()) {
        const fs::path path = stack.back();
        stack.pop_back();
        want_order.push_back(fs::relative(path, ws.path()).string());
        if (fs::is_directory(path)) {
            for (const auto& child : fs::directory_iterator(path)) {
                stack.push_back(child.path());
            }
        }
    }
    const json& folder = answers[4]["ok"];
    ASSERT_EQ(folder.size(), 2U) << answers[4];
    std::vector<std::string> got_order;
    for (std::size_t i = 0; i < folder[0].size(); ++i) {
        got_order.push_back(folder[0][i]["id"]);
        // The two arrays run in parallel: the same index stands for the same item in both.
        EXPECT_EQ(folder[1][i]["id"], folder[0][i]["id"]);
    }
    EXPECT_EQ(got_order, want_order);
    // The new folder, its subfolder deep, two files in deep and four files beside it.
    EXPECT_EQ(want_order.size(), 8U);  // with the two copies of p.md made above
    EXPECT_EQ(read_bytes(copy / "p.md"), stripped);
    // Only the extension differs from p.md, yet this copy keeps its sharing keys: .markdown files
    // are copied byte for byte.
    EXPECT_EQ(read_bytes(copy / "Plan.markdown"), shared);
    EXPECT_EQ(read_bytes(copy / "deep/q.MD"), "q\n");
    EXPECT_EQ(read_bytes(copy / "deep/img.png"), std::string("\x89PNG\0\xff", 6));
    // An existing file given as the folder is reported in the same words as a folder that does not
    // exist.
    EXPECT_EQ(answers[5], json({{"err", "Folder does not exist: LICENSE"}}));

    // This command answers the full path as a string instead of an entry, and numbers a taken name
    // with a space, as a move does.
    EXPECT_EQ(answers[6], json({{"ok", base + "/report 1.md"}}));
    EXPECT_EQ(read_bytes(ws.path() / "report 1.md"), "theirs\n");
    EXPECT_EQ(read_bytes(ws.path() / "report.md"), "mine\n");
    EXPECT_EQ(answers[7], json({{"ok", base + "/tree"}}));
    // The sharing keys survive here, unlike in the duplicated folder above.
    EXPECT_EQ(read_bytes(ws.path() / "tree/a.md"), shared);
    // The target lies inside the source, so the copy would have to contain itself.
    EXPECT_EQ(answers[8],
              json({{"err",
                     "Cannot copy directory '" + base + "' into nested workspace '" + base +
                         "/Projects'"}}));
    EXPECT_EQ(answers[9], json({{"err", "Source path does not exist: " + base + "/nothing"}}));
    EXPECT_EQ(answers[10],
              json({{"err", "Target workspace path does not exist: " + base + "/nothing"}}));
}

// Three numbering styles meet here: storing and media import add " (1)", file import adds "-1".
// Either way the number goes before the last dot, so archive.tar.gz becomes "archive.tar (1).gz"
// or "archive.tar-1.gz".
TEST(FileOperationsThroughInvoke, StoresAndImportsNumberTheirOwnWay) {
    TempDir data;
    TempDir ws;
    TempDir outside;
    const std::string base = ws.path().string();
    const fs::path archive = outside.write("archive.tar.gz", "gz");
    const fs::path scan = outside.write("scan", "scan");

    const auto answers = run_steps(
        data.path(),
        {
            {"store_clipboard_image_to_workspace", {{"path", base}}},
            {"store_file_to_workspace",
             {{"path", base}, {"file", {1, 2, 255}}, {"name", "doc"}, {"extension", "pdf"}}},
            {"store_file_to_workspace",
             {{"path", base}, {"file", json::array()}, {"name", "doc"}, {"extension", "pdf"}}},
            {"store_file_to_workspace",
             {{"path", base}, {"file", {1}}, {"name", "../../escape"}, {"extension", "md"}}},
            {"store_image_to_workspace",
             {{"path", base}, {"image", {1}}, {"name", "photo"}, {"extension", "png/x"}}},
            {"store_image_to_workspace",
             {{"path", base + "/missing"},
              {"image", {1}},
              {"name", "photo"},
              {"extension", "png"}}},
            {"store_image_to_workspace",
             {{"path", base}, {"image", {7}}, {"name", "photo"}, {"extension", "png"}}},
            {"import_media_to_workspace",
             {{"filePath", archive.string()}, {"workspacePath", base}}},
            {"import_media_to_workspace",
             {{"filePath", archive.string()}, {"workspacePath", base}}},
            {"import_file_to_workspace", {{"filePath", archive.string()}, {"workspacePath", base}}},
            {"import_file_to_workspace", {{"filePath", archive.string()}, {"workspacePath", base}}},
            {"import_file_to_workspace", {{"filePath", scan.string()}, {"workspacePath", base}}},
            {"import_file_to_workspace", {{"filePath", scan.string()}, {"workspacePath", base}}},
            {"import_media_to_workspace",
             {{"filePath", (outside.path() / "gone").string()}, {"workspacePath", base}}},
            {"store_file_to_workspace",
             {{"path", base}, {"file", {256}}, {"name", "doc"}, {"extension", "pdf"}}},
        });

    // No display: no clipboard image, and nothing made.
    EXPECT_EQ(answers[0], json({{"ok", nullptr}}));
    EXPECT_EQ(answers[1], json({{"ok", entry(".files/doc.pdf", "file", "files")}}));
    // An empty byte list is valid input and makes an empty file. The step before took doc.pdf,
    // hence the number.
    EXPECT_EQ(answers[2], json({{"ok", entry(".files/doc (1).pdf", "file", "files")}}));
    EXPECT_EQ(read_bytes(ws.path() / ".files/doc.pdf"), "\x01\x02\xff");
    EXPECT_EQ(read_bytes(ws.path() / ".files/doc (1).pdf"), "");
    // A separator is refused in the name and, in the next answer, in the extension too, since the
    // two together form the file name.
    EXPECT_EQ(answers[3], json({{"err", "Invalid file name"}}));
    EXPECT_EQ(answers[4], json({{"err", "Invalid file name"}}));
    EXPECT_EQ(answers[5], json({{"err", "No such file or directory (os error 2)"}}));
    // Storing creates its own subfolder but never the workspace folder itself.
    EXPECT_FALSE(fs::exists(ws.path() / "missing"));
    EXPECT_EQ(answers[6], json({{"ok", entry(".attachments/photo.png", "file", "attachments")}}));
    EXPECT_EQ(answers[7]["ok"], entry(".attachments/archive.tar.gz", "file", "attachments"));
    EXPECT_EQ(answers[8]["ok"], entry(".attachments/archive.tar (1).gz", "file", "attachments"));
    // The archive was imported as media before, but under .attachments; names are counted per
    // folder, so the first one in .files gets no number.
    EXPECT_EQ(answers[9]["ok"], entry(".files/archive.tar.gz", "file", "files"));
    EXPECT_EQ(answers[10]["ok"], entry(".files/archive.tar-1.gz", "file", "files"));
    EXPECT_EQ(answers[11]["ok"], entry(".files/scan", "file", "files"));
    EXPECT_EQ(answers[12]["ok"], entry(".files/scan-1", "file", "files"));
    EXPECT_EQ(read_bytes(ws.path() / ".files/archive.tar-1.gz"), "gz");
    EXPECT_EQ(answers[13], json({{"err", "No such file or directory (os error 2)"}}));
    // 256 is the first number that no longer fits in a byte, so the arguments are refused before
    // anything is stored. Only the start of the message is pinned.
    EXPECT_TRUE(answers[14]["err"].get<std::string>().starts_with("invalid args `file`"))
        << answers[14];
    // Importing copies: after four imports the source is still in place with its bytes.
    EXPECT_EQ(read_bytes(archive), "gz");
}

}  // namespace
}  // namespace vellaris
