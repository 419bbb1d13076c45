// Renaming a tag across a real workspace through vellaris-invoke.

#include <fstream>

#include "lib/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::invoke_tool;
using testing::TempDir;

// Binary mode keeps line ends as they are, so the comparisons below are exact to the byte.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rename {
    int status;
    std::string out;
    std::string err;
};

Rename rename(const fs::path& data,
              const fs::path& ws,
              const std::string& old_tag,
              const std::string& new_tag,
              bool children) {
    const auto result = invoke_tool({"--data-dir",
                                     data.string(),
                                     "rename_tag",
                                     json{{"baseDir", ws.string()},
                                          {"oldTag", old_tag},
                                          {"newTag", new_tag},
                                          {"includeChildren", children},
                                          {"customExtensions", json::array()}}
                                         .dump()});
    return {result.status, result.out, result.err};
}

TEST(TagRenameThroughInvoke, RenamesFrontmatterAndBodyTagsAndWritesOnlyWhatChanges) {
    TempDir data;
    TempDir ws;
    // Each note isolates one rule, and the map keeps the original text for later comparison with
    // files that must not change. In c.md the tag appears only as a scalar in the frontmatter, as
    // a parent (#old/x), inside a word (a#old) and in another case (#Old).
    const std::map<std::string, std::string> notes = {
        {"a.md", "---\ntitle: A\ntags: [old, b]\n---\nsee #old and #older, `#old`, [#old](x)\n"},
        {"b.md", "---\ntitle: \"123\"\nn: 0x10\ntags:\n  - '007'\n  - old\n  - new\n---\nbody\n"},
        {"c.md", "---\ntags: old\n---\nx #old/x a#old #Old\n"},
        {"dup.md", "---\ntags: [x, x]\n---\nno tag here\n"},
        {"broken.md", "---\ntags: [old\n---\n#old\n"},
        {".templates/t.md", "#old\n"},
        {".files/f.md", "#old\n"},
        {"Note.MD", "#old\n"},
        {"legacy.md", "caf\xe9 #old\n"},
        {"quiet.md", "nothing\n"},
        // Names that are not UTF-8, and the name their lossy decoding gives.
        {"name\xff.md", "#old\n"},
        {"dir\xfe/in.md", "#old\n"},
        {"name\xef\xbf\xbd.md", "#other\n"},
    };
    for (const auto& [id, text] : notes) {
        ws.write(id, text);
    }

    // The padded " ##old " has to act like "old": surrounding spaces and leading hashes do not
    // count.
    const Rename first = rename(data.path(), ws.path(), " ##old ", "new", false);
    ASSERT_EQ(first.status, 0) << first.err;
    const json answer = json::parse(first.out);
    std::vector<std::string> changed = answer["changed_file_ids"];
    std::sort(changed.begin(), changed.end());
    // The ids are sorted first, so the order of the answer is not fixed here; "." sorts before
    // letters, which puts .templates/t.md in front. dup.md is listed although it never held "old",
    // because dropping its repeated "x" counts as a change.
    EXPECT_EQ(changed,
              (std::vector<std::string>{".templates/t.md", "a.md", "b.md", "broken.md", "dup.md"}));
    // This walks the answer's own order, not the sorted copy: entry k of metadata and of
    // content_stats must belong to id k.
    for (std::size_t k = 0; k < answer["metadata"].size(); ++k) {
        EXPECT_EQ(answer["metadata"][k]["id"], answer["changed_file_ids"][k]);
        EXPECT_EQ(answer["content_stats"][k]["id"], answer["changed_file_ids"][k]);
    }
    // Only whole tags are renamed: #older, the code span and the link text stay. A rewritten note
    // also gains a blank line after its frontmatter.
    EXPECT_EQ(read_bytes(ws.path() / "a.md"),
              "---\ntitle: A\ntags: [new, b]\n---\n\nsee #new and #older, `#old`, [#old](x)\n");
    // Quoted and number-like values survive byte for byte; the repeated "new" goes.
    EXPECT_EQ(read_bytes(ws.path() / "b.md"),
              "---\ntitle: \"123\"\nn: 0x10\ntags:\n  - \"007\"\n  - new\n---\n\nbody\n");
    // Without includeChildren the nested #old/x is left alone, so nothing in this note matches and
    // it keeps its bytes, with no blank line added.
    EXPECT_EQ(read_bytes(ws.path() / "c.md"), notes.at("c.md"));
    EXPECT_EQ(read_bytes(ws.path() / "dup.md"), "---\ntags: [x]\n---\n\nno tag here\n");
    // The unclosed list cannot be read as tags, so the frontmatter stays as it was while the body
    // tag is still renamed.
    EXPECT_EQ(read_bytes(ws.path() / "broken.md"), "---\ntags: [old\n---\n\n#new\n");
    EXPECT_EQ(read_bytes(ws.path() / ".templates/t.md"), "#new\n");
    // Unlike .templates, the .files folder is left out of the rename, and so is the upper-case .MD
    // extension below.
    EXPECT_EQ(read_bytes(ws.path() / ".files/f.md"), "#old\n");
    EXPECT_EQ(read_bytes(ws.path() / "Note.MD"), "#old\n");
    // A legacy encoding is never written back with replacement characters.
    EXPECT_EQ(read_bytes(ws.path() / "legacy.md"), "caf\xe9 #old\n");
    EXPECT_NE(first.err.find("[vellaris] rename_tag left " + (ws.path() / "legacy.md").string()),
              std::string::npos)
        << first.err;
    // A path that is not UTF-8 has no id that names it alone: never rewritten.
    for (const char* id : {"name\xff.md", "dir\xfe/in.md", "name\xef\xbf\xbd.md"}) {
        // The third name is valid UTF-8 but equals the lossy form of the first. If "name\xff.md"
        // were written back under its decoded name, the text would land in this file and replace
        // "#other".
        EXPECT_EQ(read_bytes(ws.path() / id), notes.at(id)) << id;
    }
    for (const char* id : {"name\xff.md", "dir\xfe/in.md"}) {
        EXPECT_NE(first.err.find("[vellaris] rename_tag left " + (ws.path() / id).string() +
                                 " unchanged: its path is not valid UTF-8\n"),
                  std::string::npos)
            << first.err;
    }

    // Nothing left to change: nothing is written.
    const auto before = fs::last_write_time(ws.path() / "a.md");
    // The first run already removed the duplicates in b.md and dup.md, so this one has nothing to
    // tidy either. The write time is compared because rewriting identical bytes would not show in
    // the content.
    const Rename second = rename(data.path(), ws.path(), "old", "new", false);
    const json again = json::parse(second.out);
    EXPECT_EQ(again["changed_file_ids"], json::array());
    EXPECT_EQ(fs::last_write_time(ws.path() / "a.md"), before);

    // With children included, #old/x becomes #n2/x. The scalar "tags: old", a#old and #Old still
    // do not match, so c.md is the only file that changes.
    const Rename children = rename(data.path(), ws.path(), "old", "n2", true);
    EXPECT_EQ(json::parse(children.out)["changed_file_ids"], json({"c.md"}));
    EXPECT_EQ(read_bytes(ws.path() / "c.md"), "---\ntags: old\n---\n\nx #n2/x a#old #Old\n");
}

TEST(TagRenameThroughInvoke, RefusesBadTagNamesBeforeTouchingAnything) {
    TempDir data;
    TempDir ws;
    ws.write("a.md", "#old\n");
    struct Case {
        const char* old_tag;
        const char* new_tag;
        const char* error;
    };
    // Every row has at least one bad name. The first has a valid new tag, so its message can only
    // concern the old one; in the last both are bad, and the message about characters is expected,
    // not the one for an empty tag.
    const Case cases[] = {
        {"   ", "new", "Tag cannot be empty"},
        {"old", "a//b", "Invalid tag name"},
        {"old", "/a", "Invalid tag name"},
        {"old", "a/", "Invalid tag name"},
        {"old", "a b", "Tags can only contain letters, numbers, underscores, dashes, and slashes"},
        {"a.b", "##", "Tags can only contain letters, numbers, underscores, dashes, and slashes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.new_tag);
        const Rename refused = rename(data.path(), ws.path(), c.old_tag, c.new_tag, false);
        EXPECT_EQ(refused.status, 1);
        // The whole of stderr is compared, so a refusal prints its message, a newline and nothing
        // else.
        EXPECT_EQ(refused.err, std::string(c.error) + "\n");
    }
    // "#old" and "old" are the same tag once the hash is dropped, so this is a success with five
    // empty lists rather than an error.
    const Rename same = rename(data.path(), ws.path(), "#old", "old", false);
    EXPECT_EQ(same.out,
              R"({"metadata":[],"frontmatter":[],"timestamps":[],"content_stats":[],)"
              R"("changed_file_ids":[]})"
              "\n");
    // Checked once at the end, this covers the refused renames as well as the one that had nothing
    // to do.
    EXPECT_EQ(read_bytes(ws.path() / "a.md"), "#old\n");
}

}  // namespace
}  // namespace vellaris
