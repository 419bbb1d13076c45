// Backlinks, mentions and a conversion end to end, as a script runs them
// through vellaris-invoke on a real workspace of a few hundred notes.

#include <fstream>
#include <set>

#include "lib/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::invoke_tool;
using testing::TempDir;

// Binary mode keeps the line ends as stored, which the comparison of the CRLF note below relies
// on.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Spreads the notes over ten folders: note_id(5) is "f5/n005.md".
std::string note_id(int i) {
    return fmt::format("f{}/n{:03}.md", i % 10, i);
}

TEST(ReferencesThroughInvoke, FindBacklinksAndMentionsAndConvertOne) {
    TempDir data;
    TempDir root;
    constexpr int NOTES = 300;
    std::set<std::string> want_linked;
    std::set<std::string> want_mentions;
    for (int i = 0; i < NOTES; ++i) {
        std::string text =
            fmt::format("---\ntitle: Note {}\n---\n# Note {}\n\nLorem ipsum {}.\n", i, i, i);
        // Each appended line holds one hit, so file and hit totals agree: 43 notes from 0 to 294
        // link, and 60 notes from 0 to 295 mention.
        if (i % 7 == 0) {
            text += "See [[Target Note]] for more.\n";
            want_linked.insert(note_id(i));
        }
        if (i % 5 == 0) {
            text += "We talked about target NOTE yesterday.\r\n";
            want_mentions.insert(note_id(i));
        }
        // None of these may count: text in code, the text of an ordinary link, a longer word and a
        // link to another note. They land on notes expected in a set as well as on notes expected
        // in neither.
        if (i % 11 == 0) {
            text += "`Target Note` [Target Note](x.md) Target Notes [[Target Noted]]\n";
        }
        root.write(note_id(i), text);
    }
    // The target's own note is in neither expected set, though it both links to itself and names
    // itself.
    root.write("Target Note.md", "Target Note links [[Target Note]] itself.\n");
    root.write("node_modules/pkg/readme.md", "[[Target Note]]\n");

    const auto fetch = [&] {
        const auto result = invoke_tool({"--data-dir",
                                         data.path(),
                                         "fetch_references",
                                         json{{"targetId", "Target Note.md"},
                                              {"workspaceRoot", root.path().string()},
                                              {"title", "Target Note"}}
                                             .dump()});
        EXPECT_EQ(result.status, 0) << result.err;
        return json::parse(result.out);
    };
    const auto sources = [](const json& files) {
        std::set<std::string> out;
        for (const json& file : files) {
            out.insert(file["sourceId"].get<std::string>());
        }
        return out;
    };

    const json answer = fetch();
    EXPECT_EQ(sources(answer["linked"]), want_linked);
    EXPECT_EQ(sources(answer["mentions"]), want_mentions);
    EXPECT_EQ(answer["totals"],
              (json{{"linkedFiles", want_linked.size()},
                    {"linkedHits", want_linked.size()},
                    {"mentionFiles", want_mentions.size()},
                    {"mentionHits", want_mentions.size()}}));

    // Note 5: the mention on line 7, after "We talked about ".
    const std::string id = note_id(5);
    // The sets hide the details of a hit, so one note is checked field by field. If note 5 were
    // missing, hit would stay null and the comparison would fail.
    json hit;
    for (const json& file : answer["mentions"]) {
        if (file["sourceId"] == id) {
            hit = file["hits"][0];
        }
    }
    // "We talked about " is 16 characters, hence col 16. The block begins a line earlier: "Lorem
    // ipsum 5." and its newline take 15, so the match runs from 15 + 16 = 31 to 31 + 11 = 42. The
    // carriage return stays in the block.
    EXPECT_EQ(hit,
              json::parse(R"({"kind":"mention","line":7,"col":16,"length":11,)"
                          R"("block":"Lorem ipsum 5.\nWe talked about target NOTE yesterday.\r",)"
                          R"("matchRange":[31,42],)"
                          R"("inFrontmatter":false})"));

    const std::string before = read_text(root.path() / id);
    const auto converted = invoke_tool({"--data-dir",
                                        data.path(),
                                        "convert_mention_to_link",
                                        json{{"sourceId", id},
                                             {"targetId", "Target Note.md"},
                                             {"line", hit["line"]},
                                             {"col", hit["col"]},
                                             {"length", hit["length"]},
                                             {"expectedText", "target NOTE"},
                                             {"workspaceRoot", root.path().string()}}
                                            .dump()});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "{\"success\":true,\"newCol\":16}\n");
    // The expected note is the old bytes with just the 11 characters swapped, so the CRLF at the
    // end of the line has to survive.
    std::string want = before;
    want.replace(want.find("target NOTE"), 11, "[[Target Note]]");
    EXPECT_EQ(read_text(root.path() / id), want);
    EXPECT_FALSE(fs::exists(root.path() / "f5" / ".n005.md.tmp"));

    // The same request again: the text at the place has changed.
    const auto again = invoke_tool({"--data-dir",
                                    data.path(),
                                    "convert_mention_to_link",
                                    json{{"sourceId", id},
                                         {"targetId", "Target Note.md"},
                                         {"line", 7},
                                         {"col", 16},
                                         {"length", 11},
                                         {"expectedText", "target NOTE"},
                                         {"workspaceRoot", root.path().string()}}
                                        .dump()});
    // The 11 characters at that place are now "[[Target No", which differ from the expected text,
    // so the note must stay byte for byte.
    EXPECT_EQ(again.out, "{\"success\":false,\"error\":\"stale\"}\n");
    EXPECT_EQ(read_text(root.path() / id), want);

    // Note 5 is not divisible by 7, so it moves from one set to the other: 44 linking notes and 59
    // mentioning ones.
    want_linked.insert(id);
    want_mentions.erase(id);
    const json after = fetch();
    EXPECT_EQ(sources(after["linked"]), want_linked);
    EXPECT_EQ(sources(after["mentions"]), want_mentions);

    // The old link matches in spite of its case, the heading and the alias carry over, and the
    // copy inside backticks is left alone.
    const auto rewritten =
        invoke_tool({"--data-dir",
                     data.path(),
                     "rewrite_wikilink_references",
                     R"({"content":"[[Target Note#A|x]] `[[Target Note]]`",)"
                     R"("oldLink":"[[target note]]","newLink":"[[Archive/T]]"})"});
    EXPECT_EQ(rewritten.out, "\"[[Archive/T#A|x]] `[[Target Note]]`\"\n");
}

}  // namespace
}  // namespace vellaris
