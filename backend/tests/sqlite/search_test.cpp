// Full-text search end to end: both roads answer alike on a varied
// workspace, the index refreshes only what changed, the fallback to the
// files, the stored-document commands and their guards.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "sqlite/database.hpp"
#include "sqlite/raw_database.hpp"
#include "sqlite/search/index.hpp"
#include "sqlite/search/note_walk.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::invoke_tool;
using testing::RawDatabase;
using testing::TempDir;

// Has the form of a UUID because the stored-document commands refuse other ids.
constexpr std::string_view WORKSPACE_ID = "0b6c3f0e-8f5e-4a53-9a57-3b1d0c2e7a11";

// Notes in every layout folder, hidden folders, a linked folder, names that
// are not notes, frontmatter, CRLF lines and bytes that are not UTF-8.
void write_fixture(const TempDir& root) {
    // Twelve paths count as notes here: the names must end in exactly ".md", which leaves out
    // notes.MD, readme.markdown and a.md.txt. The tests below rely on that number, so a new note
    // here changes their expected counts.
    root.write("Welcome.md", "# Welcome\nThe alpha plan starts today.\nSee beta; then gamma.\n");
    root.write("Daily/2024-05-01.md", "---\ntags: [daily, alpha]\n---\nalpha standup\r\nbeta\r\n");
    root.write("Daily/Weekly/2024-W18.md", "Week of alpha and über things.\n");
    root.write("daily/lower.md", "alpha in a lower-case folder\n");
    root.write(".vellaris/inbox/idea.md", "---\nstatus: Done\ntags: idea\n---\nAn alpha idea.\n");
    root.write(".templates/meeting.md", "---\ntags: [template]\n---\n# Meeting alpha\n");
    root.write(".hidden/secret.md", "hidden alpha note\n");
    root.write("Projects/Alpha/plan.md", std::string("alpha \xff\xfe bytes alpha\n"));
    root.write("Projects/notes.MD", "alpha upper-case extension\n");
    root.write("Projects/readme.markdown", "alpha markdown extension\n");
    root.write("Projects/a.md.txt", "alpha\n");
    root.write(".md", "alpha in a file named .md\n");
    std::string many;
    for (int i = 0; i < 30; ++i) {
        many += fmt::format("alpha {} beta\n", i);
    }
    // Thirty matching lines in one note, enough to tell the number of matches from the number of
    // records returned.
    root.write("Projects/many.md", many);
    fs::create_directories(root.path() / "elsewhere");
    root.write("elsewhere/linked.md", "alpha through a link\n");
    // The link makes linked.md reachable as elsewhere/linked.md and as Projects/link/linked.md,
    // and both paths count as notes.
    fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "Projects/link");
}

// The root is dumped as a JSON string so that special characters in the path are escaped. The
// extra text is pasted in behind it and must begin with its own comma.
std::string search_args(const std::string& root, const std::string& extra) {
    return fmt::format(R"({{"rootDir":{}{}}})", ordered_json(root).dump(), extra);
}

// The file search serves as the reference: the indexed search may find its notes in another way
// but must give the same text, down to the order of the results.
TEST(SearchCommands, IndexedRoadAnswersLikeTheFileRoad) {
    TempDir data;
    TempDir root;
    write_fixture(root);
    InProcessApp app(data.path());
    // The queries vary one thing at a time: case, whole words beyond ASCII, tags, properties,
    // regular expressions, scopes and folders. "Proj" is merely the beginning of a folder name,
    // which tells a folder match from a plain prefix match. In the regular expression, the doubled
    // backslash is JSON escaping, so the pattern itself contains \d.
    const std::vector<std::string> queries = {
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false)",
        R"(,"query":"ALPHA","caseSensitive":true,"matchWhole":false,"useRegex":false,"contextLines":2)",
        R"(,"query":"alpha beta","caseSensitive":false,"matchWhole":false,"useRegex":false)",
        R"(,"query":"über","caseSensitive":false,"matchWhole":true,"useRegex":false)",
        R"(,"query":"#alpha","caseSensitive":false,"matchWhole":false,"useRegex":false)",
        R"(,"query":"[status:done]","caseSensitive":false,"matchWhole":false,"useRegex":false)",
        R"(,"query":"^alpha \\d+","caseSensitive":false,"matchWhole":false,"useRegex":true)",
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false,"searchScope":"daily")",
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false,"searchScope":"inbox")",
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false,"searchScope":"templates","excludeSearchScope":true)",
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false,"searchScope":"folders")",
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false,"searchFolder":"/Projects/")",
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false,"searchFolder":"Proj")",
        R"(,"query":"welcome","caseSensitive":false,"matchWhole":false,"useRegex":false)",
    };
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        const std::string files = app.call_text("text_search", search_args(root.path(), query));
        const std::string indexed = app.call_text(
            "indexed_text_search",
            search_args(root.path(), fmt::format(R"(,"workspaceId":"{}"{})", WORKSPACE_ID, query)));
        EXPECT_EQ(indexed, files);
        // Two equal error texts would pass the comparison above, so an error is ruled out
        // separately.
        EXPECT_FALSE(files.starts_with("error")) << files;
    }
    RawDatabase database(data.path() / "vellaris.sqlite");
    // An indexed search that fell back to the files would also give equal answers. Stored rows
    // show that the index was really built.
    EXPECT_NE(database.rows("SELECT count(*) FROM search_documents"), "0\n");
}

// Fixes the expected answers by hand, since the comparison of the two searches would not notice a
// mistake they share.
TEST(SearchCommands, FileRoadAnswers) {
    TempDir data;
    TempDir root;
    write_fixture(root);
    InProcessApp app(data.path());
    // Reduces each result to "id|category|total", for example "Projects/many.md|notes|30", so that
    // a whole answer can be compared as a short sorted list.
    const auto ids = [&](const std::string& extra) {
        auto answer = app.call("text_search", search_args(root.path(), extra));
        EXPECT_TRUE(answer) << answer.error().message;
        std::vector<std::string> out;
        for (const auto& result : *answer) {
            out.push_back(result["id"].get<std::string>() + "|" +
                          result["category"].get<std::string>() + "|" +
                          std::to_string(result["total"].get<int>()));
        }
        std::sort(out.begin(), out.end());  // the walk order is the system's
        return out;
    };
    const std::string plain = R"(,"caseSensitive":false,"matchWhole":false,"useRegex":false)";
    // The daily note counts 2: one match in the tag list of its frontmatter and one in its text.
    // "daily/lower.md" is an ordinary note, because the layout folders are recognised by their
    // exact case. The total for many.md is 30, the number of all its matches.
    EXPECT_EQ(ids(R"(,"query":"alpha")" + plain),
              (std::vector<std::string>{".hidden/secret.md|notes|1",
                                        ".md|notes|1",
                                        ".templates/meeting.md|templates|1",
                                        ".vellaris/inbox/idea.md|inbox|1",
                                        "Daily/2024-05-01.md|daily|2",
                                        "Daily/Weekly/2024-W18.md|weekly|1",
                                        "Projects/Alpha/plan.md|notes|2",
                                        "Projects/link/linked.md|notes|1",
                                        "Projects/many.md|notes|30",
                                        "Welcome.md|notes|1",
                                        "daily/lower.md|notes|1",
                                        "elsewhere/linked.md|notes|1"}));
    // The daily scope takes in the weekly note too, although that has a category of its own.
    EXPECT_EQ(ids(R"(,"query":"alpha","searchScope":"daily")" + plain),
              (std::vector<std::string>{"Daily/2024-05-01.md|daily|2",
                                        "Daily/Weekly/2024-W18.md|weekly|1"}));
    // Excluding the scope that covers everything leaves nothing, and that is an empty answer and
    // not an error.
    EXPECT_EQ(ids(R"(,"query":"alpha","searchScope":"all","excludeSearchScope":true)" + plain),
              std::vector<std::string>{});
    EXPECT_EQ(ids(R"(,"query":"alpha","searchFolder":"Projects/Alpha")" + plain),
              std::vector<std::string>{"Projects/Alpha/plan.md|notes|2"});
    // A folder made of slashes names no folder, so all twelve notes remain, as without the
    // argument.
    EXPECT_EQ(ids(R"(,"query":"alpha","searchFolder":"//")" + plain).size(), 12U);

    // Records: ten at most, keys in order, the bytes that are not UTF-8 replaced.
    auto many = app.call(
        "text_search",
        search_args(root.path(), R"(,"query":"alpha","searchFolder":"Projects/Alpha")" + plain));
    ASSERT_TRUE(many);
    // Two matches on one line give two records with the same line number, told apart by "position"
    // 0 and 1, each marking its own match. The bytes 0xff and 0xfe turn into one replacement
    // character each.
    EXPECT_EQ(
        dump_json(*many),
        R"([{"id":"Projects/Alpha/plan.md","results":[{"line":1,"text":"<span><mark>alpha</mark> �� bytes alpha</span>","position":0,"contextBefore":[],"contextAfter":[]},{"line":1,"text":"<span>alpha �� bytes <mark>alpha</mark></span>","position":1,"contextBefore":[],"contextAfter":[]}],"in_title":false,"category":"notes","total":2}])");

    // The last pair is no failure: an empty query is valid and finds nothing.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"(,"query":"(","caseSensitive":false,"matchWhole":false,"useRegex":true)",
         "error: Invalid regex pattern: missing closing parenthesis"},
        {R"(,"query":"x","caseSensitive":false,"matchWhole":false,"useRegex":false,"contextLines":-1)",
         "error: invalid args `contextLines` for command `text_search`: invalid value: integer "
         "`-1`, expected u64"},
        {R"(,"query":"","caseSensitive":false,"matchWhole":false,"useRegex":false)", "[]"},
    };
    for (const auto& [extra, expected] : failures) {
        EXPECT_EQ(app.call_text("text_search", search_args(root.path(), extra)), expected);
    }
    // A root that does not exist is treated like an empty workspace.
    EXPECT_EQ(app.call_text(
                  "text_search",
                  search_args(
                      (root.path() / "missing").string(),
                      R"(,"query":"a","caseSensitive":false,"matchWhole":false,"useRegex":false)")),
              "[]");
    // The file road never touches the database.
    EXPECT_FALSE(fs::exists(data.path() / "vellaris.sqlite"));
}

// Follows one index through five synchronisations and checks the counters of each, so the order of
// the steps matters. Reads and writes are counted apart from candidates, which are the notes
// selected for the search whether or not they had to be read again.
TEST(SearchIndex, SecondSyncReadsAndWritesNothing) {
    TempDir data;
    TempDir root;
    write_fixture(root);
    sqlite::search::SearchWorkers workers(2);
    auto connection = sqlite::open_app_database(data.path() / "vellaris.sqlite");
    ASSERT_TRUE(connection);
    // Selects all notes; the third synchronisation uses a narrower choice.
    const auto all = [](std::string_view) {
        return true;
    };
    // The fixture's link makes one note reachable twice; the index holds both paths.
    auto first = sqlite::search::sync_search_index(
        *connection, workers, std::string(WORKSPACE_ID), root.path().string(), all);
    ASSERT_TRUE(first) << first.error().message;
    // The index starts empty, so all twelve notes are read and stored.
    EXPECT_EQ(first->notes_read, 12U);
    EXPECT_EQ(first->rows_written, 12U);
    EXPECT_EQ(first->candidates, 12U);

    // The added slash names the same folder. If it found its way into the stored paths, the rows
    // would not match and the notes would be read again.
    auto second = sqlite::search::sync_search_index(
        *connection, workers, std::string(WORKSPACE_ID), root.path().string() + "/", all);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->notes_read, 0U);
    EXPECT_EQ(second->rows_written, 0U);
    EXPECT_EQ(second->rows_deleted, 0U);
    // Nothing was read, yet all twelve notes are still available to the search.
    EXPECT_EQ(second->candidates, 12U);

    // One change, one deletion, and a selection that keeps the rest untouched.
    root.write("Welcome.md", "changed\n");
    // The deleted note lies outside the selection of the next call, and its row must go all the
    // same: deletions follow the full listing, while reading is limited to the selected notes.
    fs::remove(root.path() / "Daily/Weekly/2024-W18.md");
    auto third = sqlite::search::sync_search_index(
        *connection,
        workers,
        std::string(WORKSPACE_ID),
        root.path().string(),
        [](std::string_view relative) { return relative == "Welcome.md"; });
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->notes_read, 1U);
    EXPECT_EQ(third->rows_deleted, 1U);
    // Of the eleven notes left, only Welcome.md passes the selection.
    EXPECT_EQ(third->candidates, 1U);

    // A schema upgrade's -1 makes every note stale again; statistics skip frontmatter.
    ASSERT_TRUE(connection->execute("UPDATE search_documents SET modified_secs=-1"));
    auto fourth = sqlite::search::sync_search_index(
        *connection, workers, std::string(WORKSPACE_ID), root.path().string(), all);
    ASSERT_TRUE(fourth);
    // Twelve notes less the one deleted are all read again, although their content did not change
    // since their rows were written.
    EXPECT_EQ(fourth->notes_read, 11U);
    RawDatabase database(data.path() / "vellaris.sqlite");
    // The text after the frontmatter is "An alpha idea.", which makes 3 words on 1 line. The
    // frontmatter is stored without its "---" lines.
    EXPECT_EQ(database.rows("SELECT frontmatter,word_count,line_count FROM search_documents "
                            "WHERE path='.vellaris/inbox/idea.md'"),
              "status: Done\ntags: idea|3|1\n");

    // A link loop fails the listing and leaves every row as it was.
    const std::string before =
        database.rows("SELECT path,modified_secs FROM search_documents ORDER BY path");
    fs::create_directory_symlink(root.path(), root.path() / "Projects/loop");
    root.write("Welcome.md", "changed again\n");
    auto looped = sqlite::search::sync_search_index(
        *connection, workers, std::string(WORKSPACE_ID), root.path().string(), all);
    ASSERT_FALSE(looped);
    // A failed synchronisation must not leave a transaction open, or the next one on this
    // connection could not begin its own.
    EXPECT_FALSE(connection->in_transaction());
    EXPECT_EQ(database.rows("SELECT path,modified_secs FROM search_documents ORDER BY path"),
              before);
}

// Another connection holding the write lock: a sync that changes nothing does
// not wait for it, and one that changes a note waits for it and writes.
TEST(SearchIndex, ASyncThatChangesNothingNeverWaitsForTheWriteLock) {
    // Two connections to one file stand in for two users of the database. The first
    // synchronisation below brings the index up to date, so that the next has nothing to write.
    TempDir data;
    TempDir root;
    write_fixture(root);
    sqlite::search::SearchWorkers workers(2);
    const fs::path file = data.path() / "vellaris.sqlite";
    auto connection = sqlite::open_app_database(file);
    ASSERT_TRUE(connection);
    // Kept as a function because it runs twice on this thread and once on another. The connection
    // has one user at a time: this thread does not touch it again until the future is done.
    const auto sync = [&] {
        return sqlite::search::sync_search_index(*connection,
                                                 workers,
                                                 std::string(WORKSPACE_ID),
                                                 root.path().string(),
                                                 [](std::string_view) { return true; });
    };
    ASSERT_TRUE(sync());
    auto other = sqlite::open_app_database(file);
    ASSERT_TRUE(other);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody.
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
    // Runs on this same thread, which is also the one that has to release the lock. A
    // synchronisation needing the lock could therefore not succeed here.
    auto unchanged = sync();
    ASSERT_TRUE(unchanged) << unchanged.error().message;
    EXPECT_EQ(unchanged->rows_written, 0U);

    root.write("Welcome.md", "changed while locked\n");
    // Needs its own thread, as the COMMIT below is what lets it go on. Whether it reaches the lock
    // before or after that COMMIT, the outcome must be the same: one row written.
    auto changed = std::async(std::launch::async, sync);
    ASSERT_TRUE(other->execute("COMMIT"));
    auto written = changed.get();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->rows_written, 1U);
    EXPECT_FALSE(connection->in_transaction());
}

// Goes through the commands first and then calls the synchronisation directly, because the indexed
// command hides a failed index behind its fallback.
TEST(SearchIndex, ChangedNotesAndPathsThatDecodeAlike) {
    TempDir data;
    TempDir root;
    write_fixture(root);
    InProcessApp app(data.path());
    const std::string query =
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false)";
    // Compares the indexed answer with a file search made just before it, so the expectation
    // follows the workspace as the test changes it.
    const auto expect_alike = [&] {
        const std::string files = app.call_text("text_search", search_args(root.path(), query));
        EXPECT_EQ(app.call_text(
                      "indexed_text_search",
                      search_args(root.path(),
                                  fmt::format(R"(,"workspaceId":"{}"{})", WORKSPACE_ID, query))),
                  files);
    };
    // Fills the index, so that the edits below meet rows that already exist.
    expect_alike();
    // A stored note rewritten, a new one, a vanished one: rows updated in
    // place, inserted and deleted between two searches.
    root.write("Welcome.md", "alpha now, alpha again\n");
    root.write("Projects/fresh.md", "a fresh alpha\n");
    fs::remove(root.path() / "daily/lower.md");
    // This search brings the index up to date before it answers. A row left from the old state
    // would show up as a missing fresh.md, a remaining daily/lower.md or an outdated Welcome.md.
    expect_alike();

    // Two folders whose names are not UTF-8 and decode to the same text: the
    // index cannot keep both notes apart, so the sync fails and changes nothing.
    root.write("odd\xff/twin.md", "alpha one\n");
    root.write("odd\xfe/twin.md", "alpha two\n");
    RawDatabase database(data.path() / "vellaris.sqlite");
    // Taken before the failing call, and compared afterwards to show that none of its work
    // remained.
    const std::string before =
        database.rows("SELECT path,modified_secs FROM search_documents ORDER BY path");
    sqlite::search::SearchWorkers workers(2);
    auto connection = sqlite::open_app_database(data.path() / "vellaris.sqlite");
    ASSERT_TRUE(connection);
    auto synced = sqlite::search::sync_search_index(*connection,
                                                    workers,
                                                    std::string(WORKSPACE_ID),
                                                    root.path().string(),
                                                    [](std::string_view) { return true; });
    ASSERT_FALSE(synced);
    // The constraint belongs to the table of candidates, so the clash is met while the listing is
    // gathered and not when document rows are written.
    EXPECT_EQ(synced.error().message, "UNIQUE constraint failed: search_candidates.path");
    EXPECT_EQ(database.rows("SELECT path,modified_secs FROM search_documents ORDER BY path"),
              before);
    // The indexed search falls back to the files and answers as they do.
    expect_alike();
}

// A read must not return a note that was modified meanwhile, as its text and its time stamp might
// then belong to different states of the file. The test provokes the overlap by changing the time
// stamp without pause while it reads.
TEST(SearchIndex, ANoteChangedWhileReadIsRefused) {
    TempDir root;
    // Large enough that a read spans many of the writer's stamp changes.
    const std::string content(8 << 20, 'x');
    const auto note = root.write("big.md", content);

    // Declared before the writer thread and so destroyed after it; the thread is joined on
    // destruction and may use the flag until then.
    std::atomic<bool> stop = false;
    std::jthread writer([&] {
        // Only the modification time moves, so every completed read sees the same bytes.
        for (long second = 1; !stop.load(); ++second) {
            // The second goes up with each round, so no two stamps are alike and a change during a
            // read cannot cancel itself out. The two entries are the access time and the
            // modification time.
            const timespec times[2] = {{.tv_sec = second, .tv_nsec = 0},
                                       {.tv_sec = second, .tv_nsec = 0}};
            ::utimensat(AT_FDCWD, note.c_str(), times, 0);
        }
    });

    bool refused = false;
    // Whether a read overlaps a change is up to the scheduler, so the test repeats it until one
    // does. The limit keeps a run that never overlaps from going on forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        // No earlier stamp is passed, so there is nothing to compare with and a successful call
        // must return a document. With a known stamp, an empty result could mean that the note is
        // unchanged.
        auto read = sqlite::search::read_document_if_changed(note.string(), std::nullopt);
        if (read) {
            ASSERT_TRUE(read->has_value());
            // A read that slipped between two changes is acceptable, provided it is complete.
            EXPECT_EQ((*read)->body.size(), content.size());
        } else {
            // Any other error, such as a failure to open the note, would be a different fault and
            // ends the test.
            ASSERT_EQ(read.error().message, sqlite::search::NOTE_CHANGED_TEXT);
            refused = true;
        }
    }
    stop = true;
    EXPECT_TRUE(refused) << "no read overlapped a change before the deadline";
}

// An unusable index must not cost the user the answer: the search still succeeds and prints the
// same result, with one line on stderr to say why it may be slower.
TEST(SearchCommands, FallbackLineWhenTheIndexIsUnusable) {
    TempDir data;
    TempDir root;
    write_fixture(root);
    // A directory in the place of the database file cannot be opened as one, whatever the rights
    // of the user running the test.
    fs::create_directories(data.path() / "vellaris.sqlite");
    const std::string query =
        R"(,"query":"alpha","caseSensitive":false,"matchWhole":false,"useRegex":false)";
    // The file search does not need the database, so it succeeds here without the extra line and
    // gives the answer to compare with.
    const auto files =
        invoke_tool({"--data-dir", data.path(), "text_search", search_args(root.path(), query)});
    EXPECT_EQ(files.status, 0);
    EXPECT_EQ(files.err, "");
    const auto indexed = invoke_tool(
        {"--data-dir",
         data.path(),
         "indexed_text_search",
         search_args(root.path(), fmt::format(R"(,"workspaceId":"{}"{})", WORKSPACE_ID, query))});
    // The fallback counts as success, so scripts that look at the exit status notice no
    // difference.
    EXPECT_EQ(indexed.status, 0);
    EXPECT_EQ(indexed.out, files.out);
    EXPECT_EQ(indexed.err, "Search index unavailable; searching workspace files instead\n");

    // An empty workspace id means no index at all: no line.
    const auto without_id = invoke_tool({"--data-dir",
                                         data.path(),
                                         "indexed_text_search",
                                         search_args(root.path(), R"(,"workspaceId":"")" + query)});
    EXPECT_EQ(without_id.out, files.out);
    // The database is still unusable at this point, so an attempt to open it would have printed
    // the line.
    EXPECT_EQ(without_id.err, "");
}

// Nested repetition can divide a run of letters in a vast number of ways, and a matcher that
// backtracks tries them one by one. The search has to end with an error instead of running on.
TEST(SearchCommands, CatastrophicPatternHitsTheMatchLimitOnBothRoads) {
    TempDir data;
    TempDir root;
    // The "b" after the 20000 letters keeps the end-of-line anchor from matching, so each way of
    // dividing the run fails and the next is tried.
    root.write("a.md", std::string(20000, 'a') + "b\n");
    const std::string query =
        R"(,"query":"(a+)+$","caseSensitive":true,"matchWhole":false,"useRegex":true)";
    // The match limit, not a clock, is what ends the search: the error names it.
    const auto files =
        invoke_tool({"--data-dir", data.path(), "text_search", search_args(root.path(), query)});
    const auto indexed = invoke_tool(
        {"--data-dir",
         data.path(),
         "indexed_text_search",
         search_args(root.path(), fmt::format(R"(,"workspaceId":"{}"{})", WORKSPACE_ID, query))});
    // A failing pattern is the fault of the query and not of the index, so the indexed search must
    // report it as well. The exact stderr text rules out the fallback line before it.
    for (const auto& result : {files, indexed}) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Invalid regex pattern: match limit exceeded\n");
    }
}

// Looks at the two commands that return stored document data: which ids and paths they accept,
// which paths they pass over in silence, and under which key they store a note.
TEST(StoredDocumentCommands, FrontmatterStatisticsAndGuards) {
    TempDir data;
    TempDir root;
    TempDir outside;
    root.write("a.md", "---\ntitle: A\n---\none two three\n");
    root.write("sub/b.md", "no frontmatter here\n");
    // Makes a directory whose name ends in ".md", so the name alone would pass for a note.
    root.write("folder.md/inner.txt", "");
    outside.write("far.md", "far away\n");
    // The link lies inside the workspace and its target outside, so the path looks relative and
    // harmless until it is resolved.
    fs::create_symlink(outside.path() / "far.md", root.path() / "far.md");
    InProcessApp app(data.path());
    // The id is a parameter because the braced and the plain spelling are both tried.
    const auto args = [&](const std::string& id, const std::string& extra) {
        return fmt::format(R"({{"workspaceId":"{}","rootDir":{}{}}})",
                           id,
                           ordered_json(root.path().string()).dump(),
                           extra);
    };
    struct Case {
        std::string command;
        std::string args;
        std::string answer;
    };
    const std::string id(WORKSPACE_ID);
    // The id is checked even when no paths are given. Paths that are missing or name a folder are
    // left out of the answer, while one path that leaves the workspace fails the whole call,
    // including the valid "a.md" beside it. "one two three" and its newline make 14 characters.
    // The same file asked for as "a.md" and "./a.md" is answered twice, each time under the
    // spelling used.
    const std::vector<Case> cases = {
        {"get_indexed_frontmatter", args("not-a-uuid", ""), "error: workspaceId must be a UUID"},
        {"get_indexed_content_stats",
         args("x", R"(,"paths":[])"),
         "error: workspaceId must be a UUID"},
        {"get_indexed_content_stats", args(id, R"(,"paths":[])"), "[]"},
        {"get_indexed_content_stats",
         args("{" + id + "}", R"(,"paths":["a.md","./a.md","missing.md","folder.md","sub"])"),
         R"([{"id":"a.md","frontmatter":"title: A","word_count":3,"char_count":14,"line_count":1,"reading_time_secs":0},{"id":"./a.md","frontmatter":"title: A","word_count":3,"char_count":14,"line_count":1,"reading_time_secs":0}])"},
        {"get_indexed_content_stats",
         args(id, R"(,"paths":["a.md","../x.md"])"),
         "error: path must be workspace-relative"},
        {"get_indexed_content_stats",
         args(id, R"(,"paths":["/etc/passwd.md"])"),
         "error: path must be workspace-relative"},
        {"get_indexed_content_stats",
         args(id, R"(,"paths":["far.md"])"),
         "error: path resolves outside the workspace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(app.call_text(c.command, c.args), c.answer);
    }
    RawDatabase database(data.path() / "vellaris.sqlite");
    // Ids and paths are stored as they were spelled: the braces are kept, and the two spellings of
    // one file have a row each. No row carries the plain id, so the refused calls made with it
    // stored nothing, not even for "a.md".
    EXPECT_EQ(database.rows("SELECT workspace_id,path FROM search_documents ORDER BY path"),
              "{" + id + "}|./a.md\n{" + id + "}|a.md\n");

    // The full listing follows the link out of the folder (the walk does), and
    // its synchronisation drops the row keyed ./a.md under the same id.
    EXPECT_EQ(
        app.call_text("get_indexed_frontmatter", args("{" + id + "}", "")),
        R"([{"id":"a.md","data":"title: A"},{"id":"far.md","data":""},{"id":"sub/b.md","data":""}])");
    // A listing by path can add rows without removing others, whereas the full listing compares
    // the rows with the files it walked. The walk yields "a.md" and never "./a.md", so the second
    // row counts as a vanished note.
    EXPECT_EQ(database.rows("SELECT path FROM search_documents ORDER BY path"),
              "a.md\nfar.md\nsub/b.md\n");
}

}  // namespace
}  // namespace vellaris
