/*
 * Checks the search for links and mentions across a workspace and the edit that turns one mention
 * into a link. The first half builds small note trees and compares hit lists, the exact JSON
 * answer and the reading of options. The second half edits files on disk and then looks at the
 * answer, the bytes and what is left in the folder. The edit replaces the whole note by renaming a
 * temporary file over it, and the last tests break or race those steps.
 */
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "workspace/references/collect_references.hpp"
#include "workspace/references/mention_file.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using markdown::make_reference_query;
using markdown::ReferenceFile;
using markdown::ReferencesResult;
using testing::InProcessApp;
using testing::TempDir;

// ---- the walk -----------------------------------------------------------------

std::vector<std::string> ids(const std::vector<ReferenceFile>& files) {
    // Flattens a file to its id, category and number of hits, such as "a.md notes 1", and sorts
    // the lines, so the comparison does not depend on the order in which files were found.
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const ReferenceFile& file : files) {
        out.push_back(file.source_id + " " + file.category + " " +
                      std::to_string(file.hits.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CollectReferences, WalksNotesAndSkipsWhatTheWorkspaceHides) {
    TempDir root;
    // The target's own note appears in neither list, although it links to itself and names itself.
    root.write("Note.md", "[[Note]] Note");
    root.write("a.md", "[[Note]] and note");
    // The extension is matched by case, so Note.MD is not taken as a note. The next one is: a
    // leading dot hides the folders .git and .dot below, but not this file.
    root.write("Note.MD", "[[Note]]");
    root.write(".hidden.md", "note");
    root.write("node_modules/x.md", "[[Note]]");
    root.write(".git/x.md", "[[Note]]");
    root.write("sub/.dot/x.md", "[[Note]]");
    // Of the notes under .vellaris, those in the inbox alone are found, and below the inbox
    // neither dot folders nor node_modules are skipped.
    root.write(".vellaris/x.md", "[[Note]]");
    root.write(".vellaris/skills/x.md", "[[Note]]");
    root.write(".vellaris/inbox/i.md", "[[Note]]");
    root.write(".vellaris/inbox/.deep/node_modules/j.md", "note");
    root.write("Daily/d.md", "# note");
    root.write("Daily/Weekly/w.md", "[[note]]");
    // The last two bytes are not valid UTF-8, so the note is left out despite its link. The 11
    // counts 8 for the link, a space and those two bytes.
    root.write("bin.md", std::string("[[Note]] \xFF\xFE", 11));
    root.write("sub/deeper/n.md", "x [[Note#Part|p]]");
    // Seen from sub, ".." is the root, so following this link would list the notes again under
    // sub/loop. A link to a file is read like a note, which is why sub/link.md repeats the hits of
    // a.md; the broken one gives nothing.
    fs::create_directory_symlink("..", root.path() / "sub" / "loop");
    fs::create_symlink(root.path() / "a.md", root.path() / "sub" / "link.md");
    fs::create_symlink(root.path() / "missing.md", root.path() / "sub" / "broken.md");

    for (const std::size_t threads : {1, 4}) {
        const ReferencesResult result =
            collect_references(root.path(), make_reference_query("Note.md", "Note", {}), threads);
        EXPECT_EQ(ids(result.linked),
                  (std::vector<std::string>{".vellaris/inbox/i.md inbox 1",
                                            "Daily/Weekly/w.md weekly 1",
                                            "a.md notes 1",
                                            "sub/deeper/n.md notes 1",
                                            "sub/link.md notes 1"}));
        EXPECT_EQ(ids(result.mentions),
                  (std::vector<std::string>{".hidden.md notes 1",
                                            ".vellaris/inbox/.deep/node_modules/j.md inbox 1",
                                            "Daily/d.md daily 1",
                                            "a.md notes 1",
                                            "sub/link.md notes 1"}));
        EXPECT_EQ(result.linked_hits, 5U);
        EXPECT_EQ(result.mention_hits, 5U);
    }
}

TEST(CollectReferences, AMissingRootGivesEmptyLists) {
    TempDir root;
    const ReferencesResult result =
        collect_references(root.path() / "missing", make_reference_query("Note.md", "Note", {}));
    EXPECT_EQ(
        to_json(result).dump(),
        R"({"linked":[],"mentions":[],"totals":{"linkedFiles":0,"linkedHits":0,"mentionFiles":0,"mentionHits":0}})");
}

TEST(FetchReferences, AnswersTheExactRecord) {
    TempDir data;
    TempDir root;
    const fs::path note = root.write("Folder/b.md", "---\nup: [[Note]]\n---\nSee Note.\n");
    // The file's times are fixed because modifiedAt is part of the exact text, in whole seconds:
    // the 5 nanoseconds do not show.
    const timespec times[2] = {{1700000000, 5}, {1700000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
    InProcessApp app(data.path());
    const std::string args = R"({"targetId":"Note.md","workspaceRoot":")" + root.path().string() +
                             R"(","title":"Note"})";
    // The same note stands in both lists, once for each kind. In "up: [[Note]]" the link covers 4
    // to 12, in "See Note." the name covers 4 to 8, both with an exclusive end. Lines count from
    // the top of the file, front matter included.
    EXPECT_EQ(app.call_text("fetch_references", args),
              R"({"linked":[{"sourceId":"Folder/b.md","category":"notes","modifiedAt":1700000000,)"
              R"("hits":[{"kind":"linked","line":2,"col":4,"length":8,"block":"up: [[Note]]",)"
              R"("matchRange":[4,12],"inFrontmatter":true}]}],)"
              R"("mentions":[{"sourceId":"Folder/b.md","category":"notes","modifiedAt":1700000000,)"
              R"("hits":[{"kind":"mention","line":4,"col":4,"length":4,"block":"See Note.",)"
              R"("matchRange":[4,8],"inFrontmatter":false}]}],)"
              R"("totals":{"linkedFiles":1,"linkedHits":1,"mentionFiles":1,"mentionHits":1}})");
}

TEST(FetchReferences, ReadsTheOptionsStrictly) {
    TempDir data;
    TempDir root;
    // Link, mention, link, mention: this order decides which hits remain when a limit applies.
    root.write("b.md", "[[Note]] note [[Note]] note\n");
    InProcessApp app(data.path());
    // An empty string leaves the options key out altogether, which is a different request from an
    // explicit null. A good answer shrinks to "links/mentions".
    const auto call = [&](const std::string& options) {
        std::string text = app.call_text(
            "fetch_references",
            R"({"targetId":"Note.md","workspaceRoot":")" + root.path().string() +
                R"(","title":"Note")" + (options.empty() ? "" : ",\"options\":" + options) + "}");
        if (text.starts_with("error: ")) {
            return text;
        }
        const json answer = json::parse(text)["totals"];
        return fmt::format(
            "{}/{}", answer["linkedHits"].get<int>(), answer["mentionHits"].get<int>());
    };
    const std::string prefix = "error: invalid args `options` for command `fetch_references`: ";
    struct Case {
        std::string options;
        std::string want;
    };
    // The limit is shared by both kinds in text order: 3 keeps link, mention, link, hence "2/1". A
    // limit of 0 still keeps the first hit. Null is taken for the two number options but refused
    // for includeLinked. An array gives the options by position, so [false] acts as includeLinked
    // false.
    const Case cases[] = {
        {"", "2/2"},
        {"null", "2/2"},
        {"{}", "2/2"},
        {R"({"includeLinked":false})", "0/2"},
        {R"({"maxHitsPerFile":0})", "1/0"},
        {R"({"maxHitsPerFile":null,"blockLineBudget":null})", "2/2"},
        {R"({"maxHitsPerFile":3,"unknown":1})", "2/1"},
        {"[false]", "0/2"},
        {"[true, false, 1]", "1/0"},
        {"[]", "2/2"},
        {R"({"includeLinked":null})", prefix + "invalid type: null, expected a boolean"},
        {"[null]", prefix + "invalid type: null, expected a boolean"},
        {R"({"maxHitsPerFile":5.0})", prefix + "invalid type: floating point `5.0`, expected u64"},
        {R"({"blockLineBudget":-1})", prefix + "invalid value: integer `-1`, expected u64"},
        {"[true, true, 1, 1, 1]", prefix + "invalid length 5, expected fewer elements in array"},
        {R"("x")", prefix + R"(invalid type: string "x", expected struct FetchReferencesOptions)"},
        {"3", prefix + "invalid type: integer `3`, expected struct FetchReferencesOptions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(call(c.options), c.want);
    }
    EXPECT_EQ(app.call_text("fetch_references", R"({"targetId":"a","workspaceRoot":"b"})"),
              "error: invalid args `title` for command `fetch_references`: command "
              "fetch_references missing required key title");
}

// ---- conversion -----------------------------------------------------------------

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ConvertMentionInFile, ReplacesOnlyTheMentionOrAnswersStale) {
    struct Case {
        std::string text;
        std::string target;
        // Lines count from 1 and columns from 0. Columns and lengths are in characters, not in
        // bytes or UTF-16 units: in "😀 Alpha" the name starts at 2, not at 5 or 3.
        std::uint64_t line, col, length;
        std::string expected;
        std::string answer;
        std::string after;  // empty: unchanged
    };
    const std::string three = "one\ntwo\nabc Alpha def\nfour";
    const Case cases[] = {
        {three,
         "Target.md",
         3,
         4,
         5,
         "aLPHa",
         R"({"success":true,"newCol":4})",
         "one\ntwo\nabc [[Target]] def\nfour"},
        {three,
         "Target.md",
         3,
         4,
         5,
         "  Alpha ",
         R"({"success":true,"newCol":4})",
         "one\ntwo\nabc [[Target]] def\nfour"},
        {three, "T.md", 3, 3, 6, "Alpha", R"({"success":false,"error":"stale"})", ""},
        {three, "T.md", 3, 5, 5, "Alpha", R"({"success":false,"error":"stale"})", ""},
        {three, "T.md", 5, 0, 1, "o", R"({"success":false,"error":"stale"})", ""},
        {three, "T.md", 3, 10, 4, "def", R"({"success":false,"error":"stale"})", ""},
        {three, "T.md", 0, 0, 1, "o", R"({"success":false,"error":"invalid_range"})", ""},
        {three, "T.md", 1, 0, 0, "", R"({"success":false,"error":"invalid_range"})", ""},
        {"a Note b",
         "Folder/Note.md#Intro",
         1,
         2,
         4,
         "note",
         R"({"success":true,"newCol":2})",
         "a [[Folder/Note.md#Intro]] b"},
        {"a Note b",
         "Folder/Note.md.md",
         1,
         2,
         4,
         "note",
         R"({"success":true,"newCol":2})",
         "a [[Folder/Note]] b"},
        {"x\r\nsee Alpha\r\ny\r\n",
         "Alpha.md",
         2,
         4,
         5,
         "alpha",
         R"({"success":true,"newCol":4})",
         "x\r\nsee [[Alpha]]\r\ny\r\n"},
        {"😀 Alpha", "Alpha.md", 1, 2, 5, "Alpha", R"({"success":true,"newCol":2})", "😀 [[Alpha]]"},
        {"end\n", "T.md", 2, 0, 1, "x", R"({"success":false,"error":"stale"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.line) + ":" + std::to_string(c.col));
        TempDir root;
        const fs::path note = root.write("Notes/n.md", c.text);
        const auto answer = convert_mention_in_file(
            {"Notes/n.md", c.target, c.line, c.col, c.length, c.expected, root.path().string()});
        // Stale and invalid_range are ordinary answers; the error side is for failures such as a
        // note that cannot be read.
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(to_json(*answer).dump(), c.answer);
        EXPECT_EQ(read_text(note), c.after.empty() ? c.text : c.after);
        EXPECT_FALSE(fs::exists(root.path() / "Notes" / ".n.md.tmp"));
    }
}

TEST(ConvertMentionInFile, FailuresLeaveTheNoteAsItWas) {
    TempDir root;
    const auto convert = [&](const std::string& id) {
        auto answer = convert_mention_in_file({id, "T.md", 1, 0, 5, "Alpha", root.path().string()});
        return answer ? to_json(*answer).dump() : answer.error().message;
    };
    EXPECT_EQ(convert("missing.md"), "read failed: No such file or directory (os error 2)");
    EXPECT_EQ(convert("../out.md"), "path must stay within the workspace");
    root.write("bad.md", "Alpha \xFF");
    EXPECT_EQ(convert("bad.md"), "read failed: the file is not valid UTF-8");

    // A temporary file that cannot be written: the note stays, nothing is left.
    const fs::path note = root.write("n.md", "Alpha");
    // The size limit holds for a whole process, and an ordinary user cannot raise its hard value
    // again, so it is set in a child and the parent can go on writing files.
    const pid_t child = ::fork();
    if (child == 0) {
        // Two bytes are allowed, and the new note "[[T]]" needs five. With SIGXFSZ ignored the
        // write fails with error 27; by default the signal would kill the child.
        const rlimit tiny{2, 2};
        ::signal(SIGXFSZ, SIG_IGN);
        // _exit runs no destructors, so the child's copy of TempDir does not act on the folder the
        // parent still uses. The exit code carries the result back.
        _exit(::setrlimit(RLIMIT_FSIZE, &tiny) == 0 &&
                      convert("n.md") == "tmp write: File too large (os error 27)"
                  ? 0
                  : 1);
    }
    // On Linux -1 does not read as a normal exit, so the test also fails if waitpid fills in
    // nothing.
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text(note), "Alpha");

    // Files under the fixed name ".n.md.tmp" are the user's: neither a file,
    // a folder nor a link there is written through or in the way.
    root.write("elsewhere.txt", "keep");
    for (const auto& plant : std::vector<std::function<void(const fs::path&)>>{
             [&](const fs::path& at) { root.write(at.filename().string(), "mine"); },
             [](const fs::path& at) { fs::create_directory(at); },
             [&](const fs::path& at) { fs::create_symlink(root.path() / "elsewhere.txt", at); },
         }) {
        const fs::path fixed = root.path() / ".n.md.tmp";
        root.write("n.md", "Alpha");
        plant(fixed);
        EXPECT_EQ(convert("n.md"), R"({"success":true,"newCol":0})");
        EXPECT_EQ(read_text(note), "[[T]]");
        // symlink_status looks at the entry itself, so a link counts as still there whatever its
        // target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(fixed)));
        fs::remove(fixed);
    }
    EXPECT_EQ(read_text(root.path() / "elsewhere.txt"), "keep");
}

TEST(ConvertMentionInFile, ConversionsOfOneNoteAtOnceNeverShareATemporaryFile) {
    TempDir root;
    constexpr int WRITERS = 8;
    std::string text;
    for (int i = 0; i < WRITERS; ++i) {
        text += "see Alpha\n";
    }
    const fs::path note = root.write("n.md", text);
    // Holds the threads back until the last one arrives, so that their conversions overlap as far
    // as possible.
    std::latch start(WRITERS);
    // Sized up front: each thread writes its own slot, so no lock is needed, and the slots are
    // read after the joins.
    std::vector<std::string> answers(WRITERS);
    std::vector<std::thread> writers;
    writers.reserve(WRITERS);
    for (int i = 0; i < WRITERS; ++i) {
        writers.emplace_back([&, i] {
            start.arrive_and_wait();
            const std::uint64_t line = static_cast<std::uint64_t>(i) + 1;
            auto answer = convert_mention_in_file(
                {"n.md", "T.md", line, 4, 5, "Alpha", root.path().string()});
            answers[static_cast<std::size_t>(i)] =
                answer ? to_json(*answer).dump() : answer.error().message;
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // All succeed, since each writer has a line of its own: whichever version of the note it
    // reads, that line still says "see Alpha".
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, R"({"success":true,"newCol":4})");
    }
    // Each replaced the whole note with its own conversion; the last one
    // stands. Never a truncated or mixed note.
    const std::string now = read_text(note);
    std::istringstream lines(now);
    int count = 0;
    int converted = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(line == "see Alpha" || line == "see [[T]]") << line;
        converted += line == "see [[T]]" ? 1 : 0;
    }
    EXPECT_EQ(count, WRITERS) << now;
    // If all read the note before the first rename, the last rename leaves one converted line; if
    // they run one after another, all eight are converted. Only the last writer's own line is
    // certain.
    EXPECT_GE(converted, 1) << now;
    // The note is the single entry in the folder, so no temporary file is left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceNoteThroughTempFile, AFailedRenameKeepsTheTemporaryFile) {
    TempDir root;
    // A non-empty folder in the note's place: the rename cannot replace it.
    root.write("n.md/inner", "");
    EXPECT_EQ(replace_note_through_temp_file(root.path() / "n.md", "new").error().message,
              "rename: Is a directory (os error 21)");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(root.path())) {
        if (entry.path().filename().string().starts_with(".n.md.tmp-")) {
            left.push_back(entry.path());
        }
    }
    // Stops here unless exactly one file was found, since front() on an empty vector is undefined.
    // That file holds the full new text, so the failed rename has not lost it.
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(read_text(left.front()), "new");
}

}  // namespace
}  // namespace vellaris::workspace
