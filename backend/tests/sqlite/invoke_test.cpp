// The database commands end to end, as a user's script runs them through
// vellaris-invoke: exact answer texts on stdout, errors on stderr.

#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::invoke_tool;
using testing::RawDatabase;
using testing::read_bytes;
using testing::TempDir;

// One call and its expected outcome. The error text decides which outcome is meant: if it is empty
// the call must succeed, otherwise it must fail, and then the answer line stays empty.
struct Expect {
    std::string command;
    std::string args;
    std::string out;  // the answer line, or empty when the call fails
    std::string err;
};

// Runs the calls in order on one data directory, which is where one call leaves its results for
// the next.
void run_all(const TempDir& data, const std::vector<Expect>& calls) {
    for (const Expect& call : calls) {
        SCOPED_TRACE(call.command + " " + call.args);
        const auto result = invoke_tool({"--data-dir", data.path(), call.command, call.args});
        // The exit status follows from the expected error: 0 without one, 1 with one.
        EXPECT_EQ(result.status, call.err.empty() ? 0 : 1);
        // The newline is expected only along with a text. A stream with nothing to say must be
        // entirely empty, so a stray blank line fails the comparison.
        EXPECT_EQ(result.out, call.out.empty() ? "" : call.out + "\n");
        EXPECT_EQ(result.err, call.err.empty() ? "" : call.err + "\n");
    }
}

// Covers a successful call and an argument error for several command groups, including the
// difference between a JSON object and a string that contains JSON: the folder config is accepted
// only as the string and comes back as that same string.
TEST(DatabaseCommandsThroughInvoke, AnswerTheExactJsonAndArgumentErrors) {
    TempDir data;
    // The sequence starts at 1, and the refused calls after it take no number. Once the workspace
    // state is cleared, the same call answers 1 again and not 2, so the clear reaches the counter
    // as well.
    run_all(data,
            {
                {"allocate_inbox_sequence", R"({"workspaceId":"w","observedMax":0})", "1", ""},
                {"allocate_inbox_sequence",
                 R"({"workspaceId":"w","observedMax":5.0})",
                 "",
                 "invalid args `observedMax` for command `allocate_inbox_sequence`: invalid type: "
                 "floating point `5.0`, expected i64"},
                {"ensure_inbox_sequence",
                 R"({"workspaceId":"w"})",
                 "",
                 "invalid args `minimum` for command `ensure_inbox_sequence`: command "
                 "ensure_inbox_sequence missing required key minimum"},
                {"put_folder_config_row",
                 R"({"workspaceId":"w","row":{"id":"a","config":{"pinned":true}}})",
                 "",
                 "invalid args `row` for command `put_folder_config_row`: invalid type: map, "
                 "expected a string"},
                {"put_folder_config_row",
                 R"({"workspaceId":"w","row":{"id":"a","config":"{\"pinned\":true}"}})",
                 "null",
                 ""},
                {"list_folder_config_rows",
                 R"({"workspaceId":"w"})",
                 R"([{"id":"a","config":"{\"pinned\":true}"}])",
                 ""},
                {"put_inline_rewrite_row",
                 R"({"workspaceId":"w","rewrite":{"id":"r","fileId":"n.md","originalMarkdown":"a",)"
                 R"("rewrittenMarkdown":"b","prompt":"p","from":1,"to":2,"status":"pending"}})",
                 "",
                 "invalid args `rewrite` for command `put_inline_rewrite_row`: missing field "
                 "`createdAt`"},
                {"put_inline_rewrite_row",
                 R"({"workspaceId":"w","rewrite":["r","n.md","a","b","p",1,2,3,"pending"]})",
                 "null",
                 ""},
                {"get_inline_rewrite_row",
                 R"({"workspaceId":"w","fileId":"n.md"})",
                 R"({"id":"r","fileId":"n.md","originalMarkdown":"a","rewrittenMarkdown":"b",)"
                 R"("prompt":"p","from":1,"to":2,"createdAt":3,"status":"pending"})",
                 ""},
                {"put_indexed_properties",
                 R"({"workspaceId":"w","properties":[["tags","list",["a"],null]]})",
                 "null",
                 ""},
                {"add_indexed_property_value",
                 R"({"workspaceId":"w","propertyName":"tags","value":"b"})",
                 "true",
                 ""},
                {"get_indexed_properties",
                 R"({"workspaceId":"w"})",
                 R"([{"id":"tags","type":"list","values":["a","b"],"description":null}])",
                 ""},
                {"clear_workspace_state", R"({"workspaceId":"w"})", "null", ""},
                {"allocate_inbox_sequence", R"({"workspaceId":"w","observedMax":0})", "1", ""},
            });
}

// Compares the main file byte by byte, because a failed open could still have altered it, for
// example by changing its journal mode or starting a migration.
TEST(DatabaseCommandsThroughInvoke, RefuseANewerOrForeignFileAndLeaveItAlone) {
    TempDir newer;
    {
        // The inner scope closes this connection before the bytes are read. Closing the last
        // connection moves the write-ahead log into the main file, so the snapshot below is
        // complete.
        RawDatabase database(newer.path() / "vellaris.sqlite");
        // The stored version is 10, one above the supported 9, which is the smallest step that
        // must be refused.
        database.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); PRAGMA user_version=10;");
    }
    const std::string newer_bytes = read_bytes(newer.path() / "vellaris.sqlite");
    run_all(newer,
            {{"list_folder_config_rows",
              R"({"workspaceId":"w"})",
              "",
              "application database schema 10 is newer than supported 9"}});
    EXPECT_EQ(read_bytes(newer.path() / "vellaris.sqlite"), newer_bytes);

    TempDir foreign;
    // Long enough to be read as a database header, so the refusal rests on the content and not on
    // a short or empty file.
    const std::string text = "# notes, not a database\n" + std::string(1000, '-');
    foreign.write("vellaris.sqlite", text);
    // A reading and a writing command are both tried, since each has to stop at the open.
    run_all(foreign,
            {{"get_indexed_properties", R"({"workspaceId":"w"})", "", "file is not a database"},
             {"allocate_inbox_sequence",
              R"({"workspaceId":"w","observedMax":1})",
              "",
              "file is not a database"}});
    EXPECT_EQ(read_bytes(foreign.path() / "vellaris.sqlite"), text);
}

}  // namespace
}  // namespace vellaris
