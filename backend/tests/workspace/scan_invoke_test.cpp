// The listings and the batch note metadata end to end, as a script runs them
// through vellaris-invoke on real temp workspaces.

#include <fstream>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

#include "lib/json.hpp"
#include "support/test_support.hpp"
#include "workspace/listings.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::invoke_tool;
using testing::TempDir;

// Runs one command that is expected to succeed and gives its parsed answer; tests that look at
// stderr call invoke_tool themselves.
json invoke(const fs::path& data, const std::string& command, const json& args) {
    const auto result = invoke_tool({"--data-dir", data.string(), command, args.dump()});
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
}

std::vector<std::string> ids_of(const json& records) {
    std::vector<std::string> out;
    for (const json& record : records) {
        out.push_back(record["id"]);
    }
    return out;
}

// The folder's entry names in the order the system lists them.
std::vector<std::string> listing_order(const fs::path& folder) {
    std::vector<std::string> names;
    // readdir gives names in no promised order, which is why the expected order is read from the
    // system instead of being sorted or written out.
    DIR* stream = ::opendir(folder.c_str());
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one stream, one thread
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(stream);
    return names;
}

TEST(WorkspaceScansThroughInvoke, DisplayTreeListsTheFilesThatAreNotNotesOutsideSpecialFolders) {
    TempDir data;
    TempDir ws;
    // Daily is special at the top but not inside projects. Folder names are matched by case, as
    // trash is skipped and Trash is not; the note extension is not, as c.MD is dropped like a.md.
    // config.json, "._photo.jpg" and the names that are not UTF-8 are left out too.
    for (const char* file : {"a.md",
                             "b.PNG",
                             "notes/c.MD",
                             "notes/d.pdf",
                             "Daily/2024-01-01.md",
                             "Daily/x.png",
                             ".attachments/e.jpg",
                             "node_modules/f.js",
                             "deep/trash/g.png",
                             "Trash/h.png",
                             ".github/ci.yml",
                             "projects/Daily/x.png",
                             "README",
                             "config.json",
                             "notes/._photo.jpg",
                             "bad\xff.png",
                             "odd\xfe/in.png",
                             "a."}) {
        ws.write(file, "x");
    }
    // The target does not exist, so the link is not listed.
    fs::create_symlink("missing", ws.path() / "broken.png");
    // A link to a folder is walked under its own name, so d.pdf appears twice: as notes/d.pdf and
    // as projects/link/d.pdf.
    fs::create_symlink(ws.path() / "notes", ws.path() / "projects/link");
    // A link back to an enclosing folder is not walked: the cycle ends there.
    fs::create_symlink(ws.path(), ws.path() / "notes/loop");

    const json answer =
        invoke(data.path(), "list_display_tree_files", {{"workspacePath", ws.path().string()}});
    std::map<std::string, json> got;
    for (const json& entry : answer) {
        got[entry["id"]] = entry;
    }
    // The values are the extensions in lower case. No dot gives null, as for README, while a name
    // that ends in a dot gives an empty string.
    const std::map<std::string, json> want = {
        {"b.PNG", "png"},
        {"notes/d.pdf", "pdf"},
        {"Trash/h.png", "png"},
        {".github/ci.yml", "yml"},
        {"projects/Daily/x.png", "png"},
        {"projects/link/d.pdf", "pdf"},
        {"README", nullptr},
        {"a.", ""},
    };
    std::set<std::string> want_ids;
    for (const auto& [id, extension] : want) {
        want_ids.insert(id);
        ASSERT_TRUE(got.contains(id)) << answer;
        EXPECT_EQ(got[id],
                  json({{"id", id},
                        {"name", fs::path(id).filename().string()},
                        {"file_type", "file"},
                        {"category", "notes"},
                        {"extension", extension}}));
    }
    // With each wanted id found above, equal sizes mean that nothing else was listed.
    EXPECT_EQ(got.size(), want.size()) << answer;
}

TEST(WorkspaceScansThroughInvoke, FlatListingFollowsTheNameRulesAndTheStackOrder) {
    TempDir data;
    TempDir ws;
    const std::string base = ws.path().string();
    // The files under Daily test the name rules: 2023 has no 29 February, " Meeting" is extra
    // text, and a week is written without a leading zero. The name under Daily/Monthly is taken as
    // it is. Each file is one byte long, which the size check further down relies on.
    for (const char* file : {"top.md",
                             "Note.MD",
                             "pic.png",
                             "a/one.md",
                             "a/b/two.md",
                             "a/node_modules/skip.md",
                             "c/three.md",
                             "Daily/2024-02-29.md",
                             "Daily/2023-02-29.md",
                             "Daily/2024-01-01 Meeting.md",
                             "Daily/Weekly/2024-W5.md",
                             "Daily/Weekly/2024-W52.md",
                             "Daily/Weekly/2024-W05.md",
                             "Daily/Weekly/2024-W54.md",
                             "Daily/Weekly/1899-W10.md",
                             "Daily/Monthly/anything.md",
                             ".attachments/img.png",
                             ".templates/t.md",
                             ".files/doc.pdf",
                             ".vellaris/inbox/i.md",
                             ".vellaris/views.md",
                             ".git/config.md",
                             "bad\xff.md",
                             "odd\xfe/in.md",
                             "x/config.json"}) {
        ws.write(file, "x");
    }
    // Both links are listed as entries, but only a/c-link is walked; loop leads back to a folder
    // above it, and walking it would go round in circles.
    fs::create_symlink(ws.path() / "c", ws.path() / "a/c-link");
    fs::create_symlink(ws.path(), ws.path() / "a/b/loop");
    // The answer is a pair of lists: [0] describes the entries and [1] holds further data such as
    // the size, under the same ids in the same order.
    const auto flat = [&](bool recursive, bool ignore_dots, const json& allowed) {
        return invoke(data.path(),
                      "list_files_flat",
                      {{"dir", base},
                       {"ignoredDir", {"node_modules"}},
                       {"baseDir", base},
                       {"allowedExtensions", allowed},
                       {"ignoreDotFolders", ignore_dots},
                       {"recursive", recursive}});
    };

    // Without recursion the folders at the top are not listed either, just the matching file.
    const json shallow = flat(false, false, {"md"});
    EXPECT_EQ(ids_of(shallow[0]), std::vector<std::string>{"top.md"});
    // No allowed extension: folders only.
    const json folders_only = flat(true, false, json::array());
    for (const json& entry : folders_only[0]) {
        EXPECT_EQ(entry["file_type"], "directory") << entry;
    }

    // Dot folders are to be ignored here, yet the files in .attachments, .templates, .files and
    // .vellaris/inbox still come through, unlike the one in .git.
    const json deep = flat(true, true, {"md", "png", "pdf"});
    ASSERT_EQ(deep.size(), 2U);
    EXPECT_EQ(ids_of(deep[0]), ids_of(deep[1]));
    const std::vector<std::string> got = ids_of(deep[0]);
    const std::set<std::string> got_set(got.begin(), got.end());
    for (const char* id : {"top.md",
                           "pic.png",
                           "a",
                           "a/one.md",
                           "a/b/two.md",
                           "a/c-link",
                           "a/c-link/three.md",
                           "Daily/2024-02-29.md",
                           "Daily/Weekly/2024-W5.md",
                           "Daily/Weekly/2024-W52.md",
                           "Daily/Monthly/anything.md",
                           ".attachments/img.png",
                           ".templates/t.md",
                           ".files/doc.pdf",
                           ".vellaris",
                           ".vellaris/inbox",
                           ".vellaris/inbox/i.md",
                           "a/b/loop"}) {
        EXPECT_TRUE(got_set.contains(id)) << id;
    }
    // Note.MD shows that an allowed extension is matched by case. .vellaris is listed along with
    // its inbox, but views.md beside the inbox is not.
    for (const char* id : {"Note.MD",
                           "Daily/2023-02-29.md",
                           "Daily/2024-01-01 Meeting.md",
                           "Daily/Weekly/2024-W05.md",
                           "Daily/Weekly/2024-W54.md",
                           "Daily/Weekly/1899-W10.md",
                           ".vellaris/views.md",
                           ".git/config.md",
                           "a/node_modules",
                           "a/node_modules/skip.md",
                           "x/config.json",
                           "a/b/loop/top.md",
                           // Names that are not UTF-8 are left out, never decoded lossily.
                           "bad\xef\xbf\xbd.md",
                           "odd\xef\xbf\xbd",
                           "odd\xef\xbf\xbd/in.md"}) {
        EXPECT_FALSE(got_set.contains(id)) << id;
    }

    // The walk's order: the top folder's items in listing order, then the
    // folder pushed last first, each folder's items before its folders'.
    std::vector<std::string> top;
    // Names that the answer leaves out, such as Note.MD, are dropped from the system's order,
    // which gives the exact start of the answer.
    for (const std::string& name : listing_order(ws.path())) {
        if (got_set.contains(name)) {
            top.push_back(name);
        }
    }
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(top.size())),
              top);
    // Gives the position of an id. An absent one gives got.size(), so it fails as the left side of
    // a comparison.
    const auto at = [&](const std::string& id) {
        return std::find(got.begin(), got.end(), id) - got.begin();
    };
    EXPECT_LT(at("a/one.md"), at("a/b/two.md"));
    EXPECT_LT(at("a/b"), at("a/b/two.md"));
    EXPECT_EQ(deep[0][static_cast<std::size_t>(at("a"))]["file_type"], "directory");
    EXPECT_EQ(deep[0][static_cast<std::size_t>(at("Daily/2024-02-29.md"))]["category"], "daily");
    EXPECT_EQ(deep[1][static_cast<std::size_t>(at("top.md"))]["size"], 1);

    // A folder outside the base folder gives no ids at all.
    EXPECT_EQ(invoke(data.path(),
                     "list_files_flat",
                     {{"dir", "/"},
                      {"ignoredDir", json::array()},
                      {"baseDir", base},
                      {"allowedExtensions", {"md"}},
                      {"ignoreDotFolders", false},
                      {"recursive", false}}),
              json({json::array(), json::array()}));
}

TEST(WorkspaceScansThroughInvoke, BatchMetadataKeepsTheInputOrderAndSkipsWhatItCannotRead) {
    TempDir data;
    TempDir ws;
    // Holds one of each thing the metadata reports: front matter, a tag, a link and an open task.
    ws.write("a.md", "---\ntitle: A\n---\nHello #x [[b]]\n- [ ] todo\n");
    // An invalid byte does not drop the note: it comes back as U+FFFD, whose UTF-8 bytes are EF BF
    // BD.
    ws.write("b.md", "plain \xff text");
    ws.write("picture.png", "\x89PNG");
    ws.write("README", "x");
    ws.write("folder/n.md", "n");
    ws.write("big.md", std::string(5000, 'w') + " #tag\n");
    // Eight ids go in and four come back. missing.md and Note.MD do not exist; they, the folder
    // and README drop out without a word on stderr, while a.md is asked for twice and answered
    // twice.
    const auto result = invoke_tool(
        {"--data-dir",
         data.path().string(),
         "process_markdown_files",
         json{
             {"fileIds",
              {"b.md", "a.md", "missing.md", "folder", "README", "picture.png", "a.md", "Note.MD"}},
             {"directory", ws.path().string()},
             {"customExtensions", json::array()}}
             .dump()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const json answer = json::parse(result.out);
    ASSERT_EQ(answer.size(), 4U);
    const std::vector<std::string> want = {"b.md", "a.md", "picture.png", "a.md"};
    // The four lists run in step, so one index means the same note in each: below, 0 is b.md, 1 is
    // a.md and 2 is the picture.
    for (std::size_t list = 0; list < 4; ++list) {
        EXPECT_EQ(ids_of(answer[list]), want) << list;
    }
    // The link "b" is completed to "b.md", the tag loses its "#", and the content begins after the
    // front matter, whose text is in the second list without its fences.
    EXPECT_EQ(answer[0][1],
              json({{"id", "a.md"},
                    {"linked", {"b.md"}},
                    {"tags", {"x"}},
                    {"tasks", {{"complete", json::array()}, {"incomplete", {"- [ ] todo"}}}},
                    {"file_type", "file"},
                    {"category", "notes"},
                    {"type", "markdown"},
                    {"content", "Hello #x [[b]]\n- [ ] todo\n"}}));
    EXPECT_EQ(answer[1][1], json({{"id", "a.md"}, {"data", "title: A"}}));
    EXPECT_EQ(answer[1][0], json({{"id", "b.md"}, {"data", ""}}));
    EXPECT_EQ(answer[0][0]["content"], "plain \xef\xbf\xbd text");
    EXPECT_EQ(answer[0][2]["content"], "");
    // Nothing is counted in a picture, but it keeps its place so that the lists stay in step.
    EXPECT_EQ(answer[3][2],
              json({{"id", "picture.png"},
                    {"word_count", 0},
                    {"char_count", 0},
                    {"line_count", 0},
                    {"reading_time_secs", 0}}));

    // Many notes: the answer keeps the input order whatever the workers do.
    json ids = json::array();
    // 7919 leaves 119 when divided by 300 and shares no factor with it, so the 300 ids are all
    // different but jump about: 0, 119, 238, 57. A sorted answer would not pass.
    for (int i = 0; i < 300; ++i) {
        const std::string id = fmt::format("many/{}.md", (i * 7919) % 300);
        ws.write(id, fmt::format("#t{}", i));
        ids.push_back(id);
    }
    const json many = invoke(
        data.path(),
        "process_markdown_files",
        {{"fileIds", ids}, {"directory", ws.path().string()}, {"customExtensions", json::array()}});
    EXPECT_EQ(json(ids_of(many[0])), ids);
    EXPECT_EQ(json(ids_of(many[3])), ids);

    // A directory that does not exist gives four empty lists.
    EXPECT_EQ(invoke(data.path(),
                     "process_markdown_files",
                     {{"fileIds", {"a.md"}},
                      {"directory", (ws.path() / "nowhere").string()},
                      {"customExtensions", json::array()}}),
              json({json::array(), json::array(), json::array(), json::array()}));
}

// Ids are taken as paths: a link to a note, an absolute path and odd spellings work as long as a
// regular file stands at the end.
TEST(WorkspaceScansThroughInvoke,
     BatchMetadataTakesNotesByLinksAndOddPathsAndReportsUnreadableOnes) {
    TempDir data;
    TempDir ws;
    ws.write("a.md", "#a");
    ws.write("sub/b.md", "#b");
    fs::create_directories(ws.path() / "folder.md");
    fs::create_symlink(ws.path() / "a.md", ws.path() / "link.md");
    fs::create_symlink(ws.path() / "gone.md", ws.path() / "dangling.md");
    // A FIFO can carry the name of a note, but opening one for reading normally waits for a
    // writer, and none ever comes here, so it has to be refused by its kind.
    ASSERT_EQ(::mkfifo((ws.path() / "pipe.md").c_str(), 0600), 0);
    // This absolute path leads into the workspace, and the answer turns it into the id "sub/b.md".
    const std::string outside = (ws.path() / "sub" / "b.md").string();
    const std::string back_in = "sub/../a.md";
    const auto result = invoke_tool({"--data-dir",
                                     data.path().string(),
                                     "process_markdown_files",
                                     json{{"fileIds",
                                           {"link.md",
                                            "",
                                            "folder.md",
                                            "dangling.md",
                                            "a.md/x.md",
                                            "pipe.md",
                                            outside,
                                            back_in,
                                            "sub//b.md"}},
                                          {"directory", ws.path().string()},
                                          {"customExtensions", json::array()}}
                                         .dump()});
    ASSERT_EQ(result.status, 0) << result.err;
    // Only pipe.md is reported. The empty id, the folder, the dangling link and the path through a
    // file are left out silently, and none of them makes the command fail.
    EXPECT_EQ(result.err,
              "Error processing file: Failed to read file contents: not a regular file\n");
    const json answer = json::parse(result.out);
    // The relative spellings come back as they were sent, so "sub/../a.md" is not shortened to
    // "a.md".
    const std::vector<std::string> want = {"link.md", "sub/b.md", back_in, "sub//b.md"};
    EXPECT_EQ(ids_of(answer[0]), want);
    EXPECT_EQ(ids_of(answer[2]), want);
    // Each note holds one tag named after its file, so the tags tell which file was read behind
    // each id.
    std::vector<std::string> tags;
    for (const json& note : answer[0]) {
        tags.push_back(note["tags"][0]);
    }
    EXPECT_EQ(tags, std::vector<std::string>({"a", "b", "a", "b"}));
}

TEST(WorkspaceScans, NameRulesOfDailyAndWeeklyNotes) {
    struct Case {
        const char* stem;
        bool date;
        bool week;
    };
    // Week numbers pass up to 53 without a leading zero, and the year is limited too: 2100 passes,
    // 1899 and 2101 do not. The week is not checked against the calendar, as 2024 has 52 ISO weeks
    // and W53 still passes. Dates are: 29 February passes in 2024 but not in 2023.
    const Case cases[] = {
        {"2024-02-29", true, false},
        {"2023-02-29", false, false},
        {"2024-13-01", false, false},
        {"2024-1-01", false, false},
        {"2024-01-01 Meeting", false, false},
        {"2024-W5", false, true},
        {"2024-W53", false, true},
        {"2024-W05", false, false},
        {"2024-W54", false, false},
        {"1899-W10", false, false},
        {"2100-W1", false, true},
        {"2101-W1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        // Both rules are asked about each stem, so a date may not pass as a week, nor a week as a
        // date.
        EXPECT_EQ(workspace::is_date_name(c.stem), c.date);
        EXPECT_EQ(workspace::is_week_name(c.stem), c.week);
    }
}

}  // namespace
}  // namespace vellaris
