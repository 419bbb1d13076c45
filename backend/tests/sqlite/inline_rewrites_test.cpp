/*
 * Checks the inline-rewrite commands through an in-process app, comparing whole answer texts.
 * Three helpers build the stored record and the arguments for put and get, and the tables then run
 * in order against one database per test, with a get after a change or a refusal to show what the
 * row holds. Together they pin down two uniqueness rules per workspace, one row for a note and one
 * row for an id, as well as how a deletion picks its row and which records are turned away.
 */
#include "sqlite/workspace_state/inline_rewrites.hpp"

#include "sqlite/command_script.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::InProcessApp;
using testing::run_calls;
using testing::TempDir;

// A stored record as the commands give it back.
std::string record(const char* id, const char* file_id, const char* rewritten = "new") {
    // The JSON type keeps keys in the order they are inserted, and the answers are compared as
    // text, so this order has to match the one the get command writes. The same text serves as
    // input to put and as the expected answer.
    return ordered_json{{"id", id},
                        {"fileId", file_id},
                        {"originalMarkdown", "old"},
                        {"rewrittenMarkdown", rewritten},
                        {"prompt", "shorter"},
                        {"from", 3},
                        {"to", 9},
                        {"createdAt", 1700000000000},
                        {"status", "pending"}}
        .dump();
}

// The rewrite is pasted in as raw JSON, which lets callers pass an object or the nine-element
// array form.
std::string put(const char* workspace, const std::string& rewrite) {
    return std::string(R"({"workspaceId":")") + workspace + R"(","rewrite":)" + rewrite + "}";
}

// Both names go between quotes without escaping, so they must not contain quotes or backslashes.
std::string get(const char* workspace, const char* file_id) {
    return std::string(R"({"workspaceId":")") + workspace + R"(","fileId":")" + file_id + "\"}";
}

// A put for a note that already has a row replaces it, whatever its id. The replacement covers the
// note alone: an id held by another note in the same workspace is a conflict and not a move.
TEST(InlineRewrites, KeepOnePendingRewritePerNote) {
    TempDir data;
    InProcessApp app(data.path());
    // By the time of the refused put, n.md holds r2 and m.md holds r3. Putting r3 on n.md would
    // have to displace r2 first, so the two gets after it show that a failed put undoes that step
    // too. The "accepted" record likewise fails without harming the row it would have replaced.
    run_calls(
        app,
        {
            {"get_inline_rewrite_row", get("w", "n.md"), "null"},
            {"put_inline_rewrite_row", put("w", record("r1", "n.md")), "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), record("r1", "n.md")},
            // A new id for the same note replaces the earlier rewrite.
            {"put_inline_rewrite_row", put("w", record("r2", "n.md", "newer")), "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), record("r2", "n.md", "newer")},
            // The same id and note again: the row takes the new values.
            {"put_inline_rewrite_row", put("w", record("r2", "n.md", "third")), "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), record("r2", "n.md", "third")},
            {"put_inline_rewrite_row", put("w", record("r3", "m.md")), "null"},
            // Another note's id: refused, and both notes keep their rows.
            {"put_inline_rewrite_row",
             put("w", record("r3", "n.md")),
             "error: UNIQUE constraint failed: inline_rewrites.workspace_id, inline_rewrites.id"},
            {"get_inline_rewrite_row", get("w", "n.md"), record("r2", "n.md", "third")},
            {"get_inline_rewrite_row", get("w", "m.md"), record("r3", "m.md")},
            {"put_inline_rewrite_row",
             put("w", R"(["r4","n.md","a","b","p",1,2,3,"accepted"])"),
             "error: CHECK constraint failed: status = 'pending'"},
            {"get_inline_rewrite_row", get("w", "n.md"), record("r2", "n.md", "third")},
            // The same id and note under another workspace is a row of its own.
            {"put_inline_rewrite_row", put("v", record("r2", "n.md")), "null"},
            {"get_inline_rewrite_row", get("v", "n.md"), record("r2", "n.md")},
            {"get_inline_rewrite_row", get("w", "n.md"), record("r2", "n.md", "third")},
        });
}

// Updates and deletions that match no row still answer null, so the answer does not tell whether
// something changed; the get that follows does.
TEST(InlineRewrites, RangeUpdatesAndDeletionsMatchExactly) {
    TempDir data;
    InProcessApp app(data.path());
    // The expected row after the range update: just "from" and "to" differ from what was put. A
    // start of 10 behind an end of 4 is stored as given, neither swapped nor refused.
    const std::string moved = R"({"id":"r1","fileId":"n.md","originalMarkdown":"a",)"
                              R"("rewrittenMarkdown":"b","prompt":"p","from":10,"to":4,)"
                              R"("createdAt":-1,"status":"pending"})";
    // A deletion looks at the id first and at the note only when no id is given. With id "r2" and
    // note "n.md", the row of m.md goes and n.md keeps r1. An empty id is still an id, so it
    // matches nothing here and does not fall back to the note. A null id without a note leaves the
    // rows alone.
    run_calls(
        app,
        {
            {"put_inline_rewrite_row",
             put("w", R"(["r1","n.md","a","b","p",0,1,-1,"pending"])"),
             "null"},
            {"put_inline_rewrite_row",
             put("w", R"(["r2","m.md","a","b","p",0,1,-1,"pending"])"),
             "null"},
            {"update_inline_rewrite_row_range",
             R"({"workspaceId":"w","id":"nope","from":1,"to":2})",
             "null"},
            {"update_inline_rewrite_row_range",
             R"({"workspaceId":"w","id":"r1","from":10,"to":4})",
             "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), moved},
            // Both given: the id decides, even though the named note has another row.
            {"delete_inline_rewrite_row",
             R"({"workspaceId":"w","id":"r2","fileId":"n.md"})",
             "null"},
            {"get_inline_rewrite_row", get("w", "m.md"), "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), moved},
            // The empty id counts as given.
            {"delete_inline_rewrite_row", R"({"workspaceId":"w","id":"","fileId":"n.md"})", "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), moved},
            {"delete_inline_rewrite_row", R"({"workspaceId":"w","id":null})", "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), moved},
            {"delete_inline_rewrite_row", R"({"workspaceId":"w","fileId":"n.md"})", "null"},
            {"get_inline_rewrite_row", get("w", "n.md"), "null"},
        });
}

// These refusals come from decoding the record, before anything is stored, unlike the constraint
// errors that SQLite reports for well-formed records.
TEST(InlineRewrites, RefuseRecordsThatBreakTheirRules) {
    TempDir data;
    InProcessApp app(data.path());
    const std::string error =
        "error: invalid args `rewrite` for command `put_inline_rewrite_row`: ";
    // Complete except for "createdAt", so the error can have no other cause.
    const std::string no_created_at = R"({"id":"r","fileId":"n","originalMarkdown":"a",)"
                                      R"("rewrittenMarkdown":"b","prompt":"p","from":1,"to":2,)"
                                      R"("status":"pending"})";
    // Two fields are absent, and the error names "prompt", which comes before "status" in the
    // record.
    const std::string no_prompt_or_status = R"({"id":"r","fileId":"n","originalMarkdown":"a",)"
                                            R"("rewrittenMarkdown":"b","from":1,"to":2,)"
                                            R"("createdAt":3})";
    // The integer 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold, so
    // it is refused as a value and not as a type. The array form needs all nine elements and
    // reports how many it found. The get near the end answers null, which shows that the refused
    // puts for note "n" stored nothing before the valid one arrives.
    run_calls(
        app,
        {
            {"put_inline_rewrite_row",
             put("w", no_created_at),
             error + "missing field `createdAt`"},
            {"put_inline_rewrite_row",
             put("w", no_prompt_or_status),
             error + "missing field `prompt`"},
            {"put_inline_rewrite_row",
             put("w", R"(["r","n","a","b","p",1.5,2,3,"pending"])"),
             error + "invalid type: floating point `1.5`, expected i64"},
            {"put_inline_rewrite_row",
             put("w", R"(["r","n","a","b","p",1,2,9223372036854775808,"pending"])"),
             error + "invalid value: integer `9223372036854775808`, expected i64"},
            {"put_inline_rewrite_row",
             put("w", R"(["r","n","a","b",null,1,2,3,"pending"])"),
             error + "invalid type: null, expected a string"},
            {"put_inline_rewrite_row",
             put("w", R"(["r","n","a","b","p",1,2,3])"),
             error + "invalid length 8, expected struct InlineRewrite with 9 elements"},
            {"put_inline_rewrite_row",
             R"({"workspaceId":"w"})",
             error + "command put_inline_rewrite_row missing required key rewrite"},
            {"delete_inline_rewrite_row",
             R"({"workspaceId":"w","id":5})",
             "error: invalid args `id` for command `delete_inline_rewrite_row`: invalid type: "
             "integer `5`, expected a string"},
            {"update_inline_rewrite_row_range",
             R"({"workspaceId":"w","id":"r","from":1})",
             "error: invalid args `to` for command `update_inline_rewrite_row_range`: command "
             "update_inline_rewrite_row_range missing required key to"},
            {"get_inline_rewrite_row", get("w", "n"), "null"},
            // An unknown key is ignored; -1 is an ordinary value.
            {"put_inline_rewrite_row",
             put("w",
                 R"({"id":"r","fileId":"n","originalMarkdown":"a","rewrittenMarkdown":"b",)"
                 R"("prompt":"p","from":-1,"to":-1,"createdAt":-1,"status":"pending","x":1})"),
             "null"},
            {"get_inline_rewrite_row",
             get("w", "n"),
             R"({"id":"r","fileId":"n","originalMarkdown":"a","rewrittenMarkdown":"b",)"
             R"("prompt":"p","from":-1,"to":-1,"createdAt":-1,"status":"pending"})"},
        });
}

// With neither an id nor a note there is no row to look for, yet the command must still report an
// unusable database instead of answering null early.
TEST(InlineRewrites, DeleteWithNothingToMatchStillOpensTheDatabase) {
    TempDir data;
    // The file must exist and have content: SQLite takes an empty file for a new database, while
    // 2048 bytes without its header are refused.
    data.write("vellaris.sqlite", std::string(2048, 'x'));
    InProcessApp app(data.path());
    EXPECT_EQ(app.call_text("delete_inline_rewrite_row", R"({"workspaceId":"w"})"),
              "error: file is not a database");
}

}  // namespace
}  // namespace vellaris::sqlite
