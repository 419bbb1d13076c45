/*
 * Sends the embedding store's commands to an in-process app as JSON and compares the answers, then
 * counts or reads the rows left in the database. A test seeds an EmbeddingStore and opens the app
 * on the same data directory, so rows that it changes through store.raw() are seen by the next
 * command. call_text() gives the answer or "error: " with the message as one text, while call()
 * gives a result whose elements can be sorted first. Two tests need no store and call score_json
 * and has_embeddable_text directly.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "embedding_fixture.hpp"
#include "sqlite/command_script.hpp"
#include "sqlite/embeddings/store/chunk_lookup.hpp"
#include "sqlite/embeddings/store/stale_files.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {
namespace {

// Puts the workspace into the JSON as it stands, without escaping. A caller therefore passes "\\n"
// to have the command receive a line break, and a quote would break the arguments.
std::string workspace_args(const std::string& workspace) {
    return R"({"workspaceId":")" + workspace + R"(","workspacePath":"/w"})";
}

TEST(EmbeddingStoreCommands, BlankArgumentsGiveTheEmptyAnswerOrTheLookupsRefusal) {
    EmbeddingStore store;
    InProcessApp app(store.data_dir());
    // The escapes in these arguments are decoded by the JSON reader, so the commands receive real
    // tabs, line breaks and Unicode spaces, and must count all of them as blank. The stale listing
    // has proper ids and is empty because it gets no pairs. The chunk lookup is the one that
    // refuses.
    run_calls(
        app,
        {
            {"clear_workspace_embeddings", R"({"workspaceId":" \u3000"})", "null"},
            {"prune_workspace_embeddings",
             R"({"workspaceId":"ws","workspacePath":"\t","validFileIds":[]})",
             "null"},
            {"get_workspace_embedding_folder_counts",
             R"({"workspaceId":"","workspacePath":"/w"})",
             "[]"},
            {"list_stale_embedding_files",
             R"({"workspaceId":"ws","workspacePath":"/w","fileTimestamps":[],"modelName":"m"})",
             "[]"},
            {"list_workspace_embedding_files", workspace_args(" "), "[]"},
            {"list_workspace_embedding_status", workspace_args("\\n"), "[]"},
            {"list_workspace_embedding_errors", workspace_args("\\u00a0"), "[]"},
            {"get_workspace_embedding_chunks",
             R"({"workspaceId":"ws","workspacePath":" ","request":{"fileIds":["a.md"],"pathPrefixes":[],"limitPerFile":1}})",
             "error: Workspace ID and path cannot be empty"},
        });
    // None of them cleared anything.
    store.add("ws", SeedNote{.path = "a.md", .hash = "h"});
    // The calls above met an empty store and could not have removed anything, so the blank id is
    // tried again with a note in place.
    EXPECT_EQ(app.call_text("clear_workspace_embeddings", R"({"workspaceId":"  "})"), "null");
    EXPECT_EQ(store.counts("ws"), "1 1 1 1 1 1");
}

TEST(EmbeddingStoreCommands, ClearEmptiesOneWorkspaceOrNothingAtAll) {
    EmbeddingStore store;
    // Both workspaces hold the same path and hash, so only the workspace id tells their rows
    // apart. A DELETE that left it out would empty the other one too.
    store.add("ws", SeedNote{.path = "a.md", .hash = "h", .chunks = 2});
    store.add("other", SeedNote{.path = "a.md", .hash = "h", .chunks = 2});
    InProcessApp app(store.data_dir());
    EXPECT_EQ(app.call_text("clear_workspace_embeddings", R"({"workspaceId":"ws"})"), "null");
    EXPECT_EQ(store.counts("ws"), "0 0 0 0 0 0");
    // One document and one content, then two rows in each of the four tables that hold something
    // per chunk.
    EXPECT_EQ(store.counts("other"), "1 1 2 2 2 2");

    // The last DELETE fails: everything before it is rolled back.
    store.raw().exec("DROP TABLE embedding_chunks_fts;"
                     "CREATE TABLE embedding_chunks_fts (workspace_id, hash, seq, filepath, title, "
                     "heading, body);"
                     "INSERT INTO embedding_chunks_fts VALUES ('other', 'h', 0, '', '', '', '');"
                     "CREATE TRIGGER refuse BEFORE DELETE ON embedding_chunks_fts BEGIN SELECT "
                     "RAISE(ABORT, 'refused'); END;");
    // The trigger's ABORT undoes only its own statement. The deletes that ran before it are undone
    // because the command rolls back its transaction.
    EXPECT_EQ(app.call_text("clear_workspace_embeddings", R"({"workspaceId":"other"})"),
              "error: Failed to clear embeddings: refused");
    // Same as before the command, except for the fifth number: the full-text table was replaced by
    // one with a single row.
    EXPECT_EQ(store.counts("other"), "1 1 2 2 1 2");
    // The connection went back without its transaction: the next command works.
    EXPECT_EQ(app.call_text("list_workspace_embedding_files", workspace_args("other")),
              R"(["a.md"])");
}

TEST(EmbeddingStoreCommands, PruneKeepsASharedContentWhileOneOfItsNotesRemains) {
    EmbeddingStore store;
    // Two notes on one content of two chunks. Removing gone.md must leave the chunks and vectors
    // that keep.md still uses.
    store.add("ws", SeedNote{.path = "keep.md", .hash = "shared", .chunks = 2});
    store.add("ws", SeedNote{.path = "gone.md", .hash = "shared", .chunks = 2});
    store.add("ws", SeedNote{.path = "Solo.md", .hash = "solo"});
    store.add("ws", SeedNote{.path = "asleep.md", .hash = "sleepy", .active = 0});
    // Another workspace whose id the first one's would match as a LIKE pattern.
    store.add("w%", SeedNote{.path = "x.md", .hash = "h"});
    store.add("wx", SeedNote{.path = "x.md", .hash = "h"});
    InProcessApp app(store.data_dir());

    // "solo.md" differs from "Solo.md" in case: that note goes.
    EXPECT_EQ(
        app.call_text(
            "prune_workspace_embeddings",
            R"({"workspaceId":"ws","workspacePath":"/w","validFileIds":["keep.md","solo.md"]})"),
        "null");
    // asleep.md is not among the valid ids and stays all the same: pruning looks at active notes
    // only.
    EXPECT_EQ(store.raw().rows(
                  "SELECT path FROM embedding_documents WHERE workspace_id = 'ws' ORDER BY path"),
              "asleep.md\nkeep.md\n");
    EXPECT_EQ(store.raw().rows("SELECT hash, COUNT(*) FROM embedding_content_chunks WHERE "
                               "workspace_id = 'ws' GROUP BY hash ORDER BY hash"),
              "shared|2\nsleepy|1\n");
    // The rows of the vector table are found through ids made of workspace, hash and position. The
    // one for "solo" must go along with its chunks, or a search would still find a vector without
    // a note.
    EXPECT_EQ(store.raw().rows("SELECT embedding_id FROM embedding_vectors_vec WHERE "
                               "workspace_id = 'ws' ORDER BY embedding_id"),
              "ws:shared_0\nws:shared_1\nws:sleepy_0\n");

    // An empty list of valid ids means that no active note is valid, so all of them go. It is not
    // treated as a missing argument.
    EXPECT_EQ(app.call_text("prune_workspace_embeddings",
                            R"({"workspaceId":"ws","workspacePath":"/w","validFileIds":[]})"),
              "null");
    EXPECT_EQ(store.counts("ws"), "1 1 1 1 1 1");  // only the inactive note's rows

    // Taken as a LIKE pattern, "w%:" would also match "wx:h_0" and take the other workspace's
    // vectors with it.
    EXPECT_EQ(app.call_text("prune_workspace_embeddings",
                            R"({"workspaceId":"w%","workspacePath":"/w","validFileIds":[]})"),
              "null");
    EXPECT_EQ(store.counts("w%"), "0 0 0 0 0 0");
    EXPECT_EQ(store.counts("wx"), "1 1 1 1 1 1");
}

// Chunks are added up over the active notes of each folder: 3 + 2 for a, 4 for b. top.md lies in
// no folder and gets no entry, and neither the 9 chunks of the inactive note nor those of the
// other workspace are counted.
TEST(EmbeddingStoreCommands, FolderCountsAddEachNotesChunksToItsOwnFolder) {
    EmbeddingStore store;
    store.add("ws", SeedNote{.path = "a/x.md", .hash = "x", .chunks = 3});
    store.add("ws", SeedNote{.path = "a/y.md", .hash = "y", .chunks = 2});
    store.add("ws", SeedNote{.path = "b/z.md", .hash = "z", .chunks = 4});
    store.add("ws", SeedNote{.path = "top.md", .hash = "t", .chunks = 7});
    store.add("ws", SeedNote{.path = "a/asleep.md", .hash = "s", .chunks = 9, .active = 0});
    store.add("other", SeedNote{.path = "a/x.md", .hash = "x", .chunks = 3});
    InProcessApp app(store.data_dir());
    EXPECT_EQ(app.call_text("get_workspace_embedding_folder_counts", workspace_args("ws")),
              R"([{"folder":"a","count":5},{"folder":"b","count":4}])");
}

// The request is pasted in as a JSON object, so it must be complete and valid on its own.
std::string chunks_args(const std::string& request) {
    return R"({"workspaceId":"ws","workspacePath":"/w","request":)" + request + "}";
}

TEST(EmbeddingStoreCommands, ChunkLookupListsEachReachedNoteInOrder) {
    EmbeddingStore store;
    store.add("ws", SeedNote{.path = "notes/a.md", .hash = "ha", .chunks = 4});
    store.add("ws", SeedNote{.path = "NOTES/b.md", .hash = "hb", .chunks = 1});
    // Lies in no folder, but "NOTES_" reaches it, because the underscore stands for the X as well
    // as for a slash.
    store.add("ws", SeedNote{.path = "notesXc.md", .hash = "hc", .chunks = 1});
    store.add("ws", SeedNote{.path = "asleep.md", .hash = "hz", .active = 0});
    // Two notes share one content: each names its own hits.
    store.add("ws", SeedNote{.path = "a.md", .hash = "same", .chunks = 1});
    store.add("ws", SeedNote{.path = "b.md", .hash = "same", .chunks = 1});
    InProcessApp app(store.data_dir());

    // A limit of 0 still gives one chunk, and total_chunks counts all four of the note. The id is
    // hash and position without the workspace. Nothing is ranked in a lookup, so the score is 1.0.
    EXPECT_EQ(
        app.call_text(
            "get_workspace_embedding_chunks",
            chunks_args(R"({"fileIds":["notes/a.md"],"pathPrefixes":[],"limitPerFile":0})")),
        R"([{"id":"ha_0","file_id":"notes/a.md","content":"text ha 0","score":1.0,"chunk_index":0,"total_chunks":4,"heading":null,"title":"Title notes/a.md","created_at":10,"modified_at":100}])");

    struct Case {
        const char* name;
        std::string request;
        std::vector<std::string> want;  // "id@file_id"
        std::size_t ordered;  // how many leading hits come in a fixed order; a prefix's do not
    };
    // In the first case the inactive and the missing note are passed over without an error. In the
    // second, NOTES/b.md comes once from fileIds, and each of the two prefixes matches both notes
    // in either case: 1 + 2 x 2 = 5 hits.
    const Case cases[] = {
        {"limit 3 gives the lowest three",
         R"({"fileIds":["notes/a.md","asleep.md","missing.md"],"pathPrefixes":[],"limitPerFile":3})",
         {"ha_0@notes/a.md", "ha_1@notes/a.md", "ha_2@notes/a.md"},
         3},
        {"a note reached twice is listed twice, first from fileIds",
         R"({"fileIds":["NOTES/b.md"],"pathPrefixes":["notes/","NOTES/"],"limitPerFile":1})",
         {"hb_0@NOTES/b.md",
          "ha_0@notes/a.md",
          "hb_0@NOTES/b.md",
          "ha_0@notes/a.md",
          "hb_0@NOTES/b.md"},
         1},
        {"an underscore in the prefix matches any one character",
         R"({"fileIds":[],"pathPrefixes":["NOTES_"],"limitPerFile":1})",
         {"ha_0@notes/a.md", "hb_0@NOTES/b.md", "hc_0@notesXc.md"},
         0},
        {"a shared content is named by the note asked for",
         R"({"fileIds":["b.md","a.md"],"pathPrefixes":[],"limitPerFile":1})",
         {"same_0@b.md", "same_0@a.md"},
         2},
        {"nothing asked", R"({"fileIds":[],"pathPrefixes":[],"limitPerFile":5})", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = app.call("get_workspace_embedding_chunks", chunks_args(c.request));
        ASSERT_TRUE(answer) << answer.error().message;
        std::vector<std::string> got;
        for (const auto& hit : *answer) {
            got.push_back(hit["id"].get<std::string>() + "@" + hit["file_id"].get<std::string>());
        }
        // Has to stop the test before the sorting below: with fewer hits than c.ordered, begin() +
        // free_from would lie past the end.
        ASSERT_EQ(got.size(), c.want.size());
        std::vector<std::string> want = c.want;
        const auto free_from = static_cast<std::ptrdiff_t>(c.ordered);
        // Sorts only the part without a fixed order. With ordered = 1 and five hits, the first is
        // compared in its place and the other four as a sorted group.
        std::sort(got.begin() + free_from, got.end());
        std::sort(want.begin() + free_from, want.end());
        EXPECT_EQ(got, want);
    }
}

// Widened to a double and printed in full, 0.13278688F would show extra digits. The text has to be
// the shortest that reads back as the same float. JSON has no NaN or infinity, so both become
// null.
TEST(EmbeddingStoreCommands, ScoresAreTheShortestTextOfTheFloat) {
    using sqlite::embeddings::score_json;
    EXPECT_EQ(dump_json(score_json(1.0F)), "1.0");
    EXPECT_EQ(dump_json(score_json(0.13278688F)), "0.13278688");
    EXPECT_EQ(dump_json(score_json(std::numeric_limits<float>::quiet_NaN())), "null");
    EXPECT_EQ(dump_json(score_json(std::numeric_limits<float>::infinity())), "null");
}

TEST(EmbeddingStoreCommands, ListingsShowActiveDocumentsOfOneWorkspace) {
    EmbeddingStore store;
    store.add("ws", SeedNote{.path = "a.md", .hash = "ha"});
    // The error is given as SQL text, so this stores an empty string and not NULL. An empty error
    // still counts as one: the status says has_error and the error listing shows the note.
    store.add("ws", SeedNote{.path = "short.md", .hash = "hs", .chunks = 0, .error = "''"});
    store.add("ws", SeedNote{.path = "bad.md", .hash = "hb", .error = "'model failed'"});
    store.add("ws", SeedNote{.path = "asleep.md", .hash = "hz", .active = 0, .error = "'x'"});
    store.add("other", SeedNote{.path = "elsewhere.md", .hash = "ho", .error = "'y'"});
    InProcessApp app(store.data_dir());
    // The listings set no order: compared as sorted lists of their elements' text.
    struct Case {
        const char* command;
        std::string workspace;
        std::vector<std::string> want;
    };
    // Only the answers are sorted before comparing, so each expected list must be written in
    // sorted order already.
    const Case cases[] = {
        {"list_workspace_embedding_files", "ws", {R"("a.md")", R"("bad.md")", R"("short.md")"}},
        {"list_workspace_embedding_status",
         "ws",
         {R"({"id":"a.md","created_at":10,"modified_at":100,"has_error":false})",
          R"({"id":"bad.md","created_at":10,"modified_at":100,"has_error":true})",
          R"({"id":"short.md","created_at":10,"modified_at":100,"has_error":true})"}},
        {"list_workspace_embedding_errors",
         "ws",
         {R"({"id":"bad.md","error":"model failed"})", R"({"id":"short.md","error":""})"}},
        {"list_workspace_embedding_files", "nobody", {}},
        {"list_workspace_embedding_errors", "nobody", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.workspace);
        auto answer = app.call(c.command, workspace_args(c.workspace));
        ASSERT_TRUE(answer) << answer.error().message;
        std::vector<std::string> got;
        for (const auto& element : *answer) {
            // Compares each element as JSON text, so the order and form of its fields are checked
            // too.
            got.push_back(dump_json(element));
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
    // A stored value of the wrong kind is the read text with the column named.
    store.raw().exec("UPDATE embedding_documents SET created_at = 'soon' WHERE path = 'a.md'");
    // One unreadable row fails the whole listing instead of being left out of it.
    EXPECT_EQ(app.call_text("list_workspace_embedding_status", workspace_args("ws")),
              "error: Failed to read status: column `created_at` holds text, expected an integer");
}

// The pairs are a JSON array of path and time. The version is pasted in as it stands and must
// start with its own comma; when empty, the field is left out altogether.
std::string stale_args(const std::string& pairs,
                       const std::string& model = "m",
                       const std::string& version = "") {
    return R"({"workspaceId":"ws","workspacePath":"/w","fileTimestamps":)" + pairs +
           R"(,"modelName":")" + model + "\"" + version + "}";
}

// A note is stale when it is unknown, inactive, older than the given time, or marked with an
// error, and when one of its chunks lacks metadata or a vector for the model and version asked
// for. A note without chunks is stale only if its text was long enough to have some.
TEST(EmbeddingStoreCommands, StaleDetectionJudgesEachPairByTheFirstRuleThatApplies) {
    EmbeddingStore store;
    store.add("ws", SeedNote{.path = "ok.md", .hash = "ok", .chunks = 2});
    store.add("ws", SeedNote{.path = "asleep.md", .hash = "z", .active = 0});
    store.add("ws", SeedNote{.path = "failed.md", .hash = "f", .error = "''"});
    store.add("ws", SeedNote{.path = "no-meta.md", .hash = "nm", .chunks = 2});
    // Removes the metadata of the second chunk only: one incomplete chunk is enough to make the
    // note stale.
    store.raw().exec("DELETE FROM embedding_content_vectors WHERE hash = 'nm' AND seq = 1");
    store.add("ws", SeedNote{.path = "no-vec.md", .hash = "nv", .chunks = 2});
    // Here the metadata stays and only the vector is gone, so checking the metadata alone would
    // miss it.
    store.raw().exec("DELETE FROM embedding_vectors_vec WHERE embedding_id = 'ws:nv_1'");
    store.add("ws", SeedNote{.path = "other-model.md", .hash = "om"});
    store.raw().exec("UPDATE embedding_content_vectors SET model = 'n' WHERE hash = 'om'");
    // No chunks: the stored text decides (19 characters after trimming pass, 20 do not).
    store.add(
        "ws",
        SeedNote{.path = "s19.md", .hash = "s19", .chunks = 0, .doc = " 1234567890123456789\n"});
    // A second note on the hash of s19.md, also without chunks. It has to pass in the same way.
    store.add("ws", SeedNote{.path = "also19.md", .hash = "s19", .chunks = 0, .doc = ""});
    store.add(
        "ws",
        SeedNote{.path = "s20.md", .hash = "s20", .chunks = 0, .doc = "12345678901234567890"});
    InProcessApp app(store.data_dir());

    struct Case {
        const char* name;
        std::string args;
        std::string want;
    };
    // Answers follow the order of the pairs, repeats included: never.md is given twice and listed
    // twice. ok.md was stored with time 100, so 99 and 100 are up to date and 101 is stale. OK.md
    // is unknown because paths are compared by case. Asking for another model or version makes
    // ok.md stale, but not s19.md, which has no vectors to compare.
    const Case cases[] = {
        {"every rule",
         stale_args(
             R"([["never.md",1],["asleep.md",1],["ok.md",100],["ok.md",101],)"
             R"(["failed.md",1],["no-meta.md",1],["no-vec.md",1],["other-model.md",1],)"
             R"(["s19.md",1],["also19.md",1],["s20.md",1],["OK.md",1],["ok.md",99],["never.md",2]])"),
         R"(["never.md","asleep.md","ok.md","failed.md","no-meta.md","no-vec.md","other-model.md","s20.md","OK.md","never.md"])"},
        {"another model", stale_args(R"([["ok.md",1],["s19.md",1]])", "n"), R"(["ok.md"])"},
        {"chunker version 3",
         stale_args(R"([["ok.md",1],["s19.md",1]])", "m", R"(,"chunkerVersion":3)"),
         R"(["ok.md"])"},
        {"chunker version null is 4",
         stale_args(R"([["ok.md",1]])", "m", R"(,"chunkerVersion":null)"),
         "[]"},
        {"milliseconds", stale_args(R"([["ok.md",1700000000000]])"), R"(["ok.md"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.call_text("list_stale_embedding_files", c.args), c.want);
    }

    // Without the vector table every note with chunks is stale.
    store.raw().exec("DROP TABLE embedding_vectors_vec");
    // The missing table must not turn into an error. s19.md has no chunks, so it needs no vectors
    // and stays up to date.
    EXPECT_EQ(
        app.call_text("list_stale_embedding_files", stale_args(R"([["ok.md",1],["s19.md",1]])")),
        R"(["ok.md"])");
}

TEST(EmbeddingStoreCommands, StalePairsMustBeATextAndAWholeNonNegativeTime) {
    EmbeddingStore store;
    InProcessApp app(store.data_dir());
    // The times are a fraction, a negative number and a text; then come a pair that is too short,
    // one that is too long, and an object in place of a pair.
    const char* refused[] = {
        R"([["a.md",1.5]])",
        R"([["a.md",-1]])",
        R"([["a.md","1"]])",
        R"([["a.md"]])",
        R"([["a.md",1,2]])",
        R"([{"a.md":1}])",
    };
    for (const char* pairs : refused) {
        SCOPED_TRACE(pairs);
        // Only the start of the message is the same for all of them; the full text is checked
        // below for the fraction.
        EXPECT_TRUE(app.call_text("list_stale_embedding_files", stale_args(pairs))
                        .starts_with("error: invalid args `fileTimestamps` for command "
                                     "`list_stale_embedding_files`: "));
    }
    EXPECT_EQ(
        app.call_text("list_stale_embedding_files", stale_args(R"([["a.md",1.5]])")),
        "error: invalid args `fileTimestamps` for command `list_stale_embedding_files`: invalid "
        "type: floating point `1.5`, expected u64");
}

TEST(EmbeddingStoreCommands, HasEmbeddableTextCountsCharactersNotBytes) {
    using sqlite::embeddings::has_embeddable_text;
    // Without the Unicode spaces at both ends 19 characters are left. Counting them would make 21,
    // enough to pass, so trimming ASCII blanks alone would fail here.
    EXPECT_FALSE(has_embeddable_text("\u3000" + std::string(19, 'x') + "\u00a0"));
    EXPECT_TRUE(has_embeddable_text(std::string(20, 'x')));
    // 19 two-byte characters: 38 bytes, still too short.
    std::string accents;
    for (int i = 0; i < 19; ++i) {
        accents += "\u00e9";
    }
    EXPECT_FALSE(has_embeddable_text(accents));
    // One more character makes 20, the shortest text that passes.
    EXPECT_TRUE(has_embeddable_text(accents + "e"));
}

}  // namespace
}  // namespace vellaris::testing
