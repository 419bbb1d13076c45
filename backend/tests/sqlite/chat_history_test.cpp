/*
 * Checks chat history at three levels: the helper functions by direct call, the `chat_history`
 * command through an in-process app, and the same command through a stdio session. The fixture's
 * tests send a request as JSON text and compare the answer text, the database rows read over a
 * separate raw connection, and the events that reached the recording sink. Reading events also
 * empties the record, so a test drains them after its setup to see just what the next steps send.
 * Failing operations are checked on all three counts: one fixed error text, unchanged rows and no
 * events.
 */
#include "sqlite/chat_history/chat_history.hpp"

#include <future>
#include <mutex>

#include "sqlite/chat_history/preview.hpp"
#include "sqlite/command_script.hpp"
#include "sqlite/raw_database.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::InProcessApp;
using testing::RawDatabase;
using testing::run_calls;
using testing::StdioSession;
using testing::TempDir;

// In-process answers carry the "error: " prefix; the stdio session returns the same message
// without it, under "err".
const std::string FAILED = "error: chat history operation failed";

// Appends `piece` whole each time, so a multi-byte character is never split; a count of zero or
// less gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The limit counts UTF-16 units although the strings hold UTF-8 bytes, so byte length says little
// about where the cut falls.
TEST(ChatPreview, CutsTextsToWholeCharactersOfAtMost200Utf16Units) {
    const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, two units
    // 150 astral characters are 300 units and are cut to 100 characters, which is 200 units in 400
    // bytes. With 199 letters and one astral character the total is 201 units; a cut at 200 would
    // split the pair, so the whole character goes and 199 units remain.
    const std::pair<std::string, std::string> cases[] = {
        {repeat("a", 300), repeat("a", 200)},
        {repeat("a", 200), repeat("a", 200)},
        {repeat(astral, 150), repeat(astral, 100)},
        {repeat("a", 199) + astral, repeat("a", 199)},
        {repeat("\xC3\xA9", 201), repeat("\xC3\xA9", 200)},  // two bytes, one unit
        {"", ""},
    };
    for (const auto& [text, want] : cases) {
        // The byte length printed on failure identifies the case, since the six inputs have
        // different lengths: 300, 200, 600, 203, 402 and 0.
        EXPECT_EQ(truncate_preview_text(text), want) << text.size();
    }
}

// The preview depends on the kind: long texts are cut for both kinds, but the agent's working
// fields are removed for "chat" alone.
TEST(ChatPreview, DropsAgentWorkFromChatResponsesOnly) {
    // Holds three message shapes: a bare string, an object with all the texts 250 units long, and
    // an object whose query and response are not objects. The raw literal is broken up so that the
    // repeated text can be spliced in.
    const json record = json::parse(
        R"({"id":"c","title":"t","created":1,"extra":{"query":"q"},"messages":["text",
        {"prompt":")" +
        repeat("p", 250) + R"(","query":{"content":")" + repeat("q", 250) + R"(","other":1},
         "response":{"content":")" +
        repeat("r", 250) +
        R"(","steps":[1],"agentSteps":[],"relevantChunks":[],"finalText":"f","model":"m"}},
        {"query":5,"response":"plain"}]})");
    const json chat = build_chat_preview(record, "chat");
    EXPECT_EQ(chat["messages"][0], "text");
    EXPECT_EQ(chat["messages"][1]["prompt"], repeat("p", 200));
    // Only `content` is shortened inside a query; a neighbouring key such as `other` must come
    // through untouched.
    EXPECT_EQ(chat["messages"][1]["query"], json({{"content", repeat("q", 200)}, {"other", 1}}));
    // Comparing the whole object proves that `steps`, `agentSteps`, `relevantChunks` and
    // `finalText` are gone, even the empty arrays, while `model` stays.
    EXPECT_EQ(chat["messages"][1]["response"],
              json({{"content", repeat("r", 200)}, {"model", "m"}}));
    // A number as query and a string as response have no `content` to cut, so the message must
    // pass through as it is instead of failing.
    EXPECT_EQ(chat["messages"][2], record["messages"][2]);
    EXPECT_EQ(chat["extra"], record["extra"]);
    // The same record previewed as "ask" keeps `steps` and `finalText`, yet its response content
    // is still cut from 250 to 200.
    const json ask = build_chat_preview(record, "ask");
    EXPECT_EQ(ask["messages"][1]["response"]["steps"], json::array({1}));
    EXPECT_EQ(ask["messages"][1]["response"]["finalText"], "f");
    EXPECT_EQ(ask["messages"][1]["response"]["content"], repeat("r", 200));
}

// A record needs a non-empty string `id`, a string `title` that may be empty, a finite number
// `created` that may be negative or fractional, and an array `messages`. Other keys are allowed,
// and the messages themselves are not inspected here: 1 and "x" both pass.
TEST(ChatRecordCheck, RequiresTheFourKeysOfARecord) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"id":"a","title":"","created":1.5,"messages":[]})", true},
        {R"({"id":"a","title":"t","created":-3,"messages":[1,"x"],"more":null})", true},
        {R"([])", false},
        {R"({"id":"","title":"t","created":1,"messages":[]})", false},
        {R"({"id":5,"title":"t","created":1,"messages":[]})", false},
        {R"({"id":"a","created":1,"messages":[]})", false},
        {R"({"id":"a","title":"t","created":"1","messages":[]})", false},
        {R"({"id":"a","title":"t","created":1e400,"messages":[]})", false},
        {R"({"id":"a","title":"t","created":1})", false},
        {R"({"id":"a","title":"t","created":1,"messages":{}})", false},
    };
    for (const auto& [text, valid] : cases) {
        // With exceptions off, text that cannot be parsed becomes a discarded value instead of a
        // throw. That matters for 1e400, which is beyond the range of a double: the check must
        // refuse what comes out of it.
        auto parsed = json::parse(text, nullptr, false);
        EXPECT_EQ(check_chat_record(parsed).has_value(), valid) << text;
    }
}

/// The events the store broadcasts, as "workspace/kind" in order.
class RecordedEvents final : public EventSink {
public:
    // Each event adds "workspace/kind" and a trailing space, so expected strings end in a space
    // too. An event with another name, or one addressed to a single target instead of broadcast,
    // fails the test here.
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override {
        // Calls may be made from several threads at once, as in the lock test, so appending and
        // draining share one mutex.
        const std::lock_guard lock(m_mutex);
        EXPECT_EQ(event, CHAT_HISTORY_CHANGED_EVENT);
        EXPECT_FALSE(target);
        m_seen += payload["workspaceId"].get<std::string>() + "/" +
                  payload["kind"].get<std::string>() + " ";
    }
    /// What was sent since the last call.
    std::string take() {
        const std::lock_guard lock(m_mutex);
        // Reading and emptying happen under the same lock, so an event is returned by exactly one
        // call and none is lost between the two steps.
        return std::exchange(m_seen, "");
    }

private:
    std::mutex m_mutex;
    std::string m_seen;
};

// `fields` is the inside of a JSON object without its braces, pasted in unescaped. This lets tests
// send duplicate keys, which a JSON object type could not hold.
std::string request(const std::string& fields) {
    return R"({"request":{)" + fields + "}}";
}

// `rest` is the literal number text for `created`, with "1" used when it is empty. Because it is
// pasted as text, "5" stays an integer and "5.0" a float, a difference the export test looks for.
// The title is always "T " and the id.
std::string record(const std::string& id, const std::string& rest = "") {
    return R"({"id":")" + id + R"(","title":"T )" + id + R"(","created":)" +
           (rest.empty() ? std::string("1") : rest) + R"(,"messages":[]})";
}

// Each test gets its own data directory, event record and app, so no rows or events carry over
// between tests.
class ChatHistory : public ::testing::Test {
protected:
    // Raw connections open this path to look behind the command, so it has to be the file the app
    // itself uses.
    std::filesystem::path database() const { return m_data.path() / "vellaris.sqlite"; }
    std::string call(const std::string& fields) {
        return m_app.call_text("chat_history", request(fields));
    }
    // `body` is raw JSON and need not be a valid record, which the failure cases rely on. Success
    // answers with the record's id as a JSON string, quotes included.
    std::string
    add(const std::string& workspace, const std::string& kind, const std::string& body) {
        return call(R"("op":"add","workspaceId":")" + workspace + R"(","kind":")" + kind +
                    R"(","record":)" + body);
    }
    // Opens a fresh connection each time and so sees committed data only. Columns are joined by
    // "|" and each row ends in a newline; ordering by rowid gives the order of insertion, which
    // makes before and after texts comparable.
    std::string rows() {
        return RawDatabase(database())
            .rows(
                "SELECT workspace_id,kind,id,title,created,payload_json FROM chat_history ORDER BY "
                "rowid");
    }

    // The order of these members matters: the app takes the directory's path and a pointer to the
    // event record, so it is built last and destroyed first.
    TempDir m_data;
    RecordedEvents m_events;
    InProcessApp m_app{m_data.path(), &m_events};
};

TEST_F(ChatHistory, WritesReadsAndReportsEachChange) {
    // The id "a" is used three times below, in w/chat, w/ask and v/chat. All succeed because an id
    // has to be unique only within one workspace and kind.
    ASSERT_EQ(add("w", "chat", record("a", "5")), "\"a\"");
    ASSERT_EQ(add("w", "chat", record("b", "7.5")), "\"b\"");
    ASSERT_EQ(add("w", "chat", record("c", "5.0")), "\"c\"");
    ASSERT_EQ(add("w", "ask", record("a")), "\"a\"");
    ASSERT_EQ(add("v", "chat", record("a")), "\"a\"");
    EXPECT_EQ(m_events.take(), "w/chat w/chat w/chat w/ask v/chat ");
    run_calls(
        m_app,
        {
            // Newest first; equal times in the order they were added.
            {"chat_history",
             request(R"("op":"export","workspaceId":"w","kind":"chat")"),
             R"([{"created":7.5,"id":"b","messages":[],"title":"T b"},)"
             R"({"created":5,"id":"a","messages":[],"title":"T a"},)"
             R"({"created":5.0,"id":"c","messages":[],"title":"T c"}])"},
            {"chat_history", request(R"("op":"list","workspaceId":"x","kind":"chat")"), "[]"},
            {"chat_history", request(R"("op":"export","workspaceId":"x","kind":"ask")"), "[]"},
            {"chat_history",
             request(R"("op":"titles","workspaceId":"w","kind":"chat","ids":["c","zz","a","c"])"),
             R"([{"id":"c","title":"T c"},{"id":"a","title":"T a"},{"id":"c","title":"T c"}])"},
            {"chat_history",
             request(R"("op":"titles","workspaceId":"w","kind":"chat","ids":[])"),
             "[]"},
            {"chat_history",
             request(R"("op":"read","workspaceId":"w","kind":"ask","id":"b")"),
             "null"},
            // Shallow merge: null stored, "id" kept, the rest recomputed.
            {"chat_history",
             request(
                 R"("op":"update","workspaceId":"w","kind":"chat","id":"a","changes":{"id":"a","title":"New","extra":null,"created":9})"),
             "1"},
            {"chat_history",
             request(R"("op":"read","workspaceId":"w","kind":"chat","id":"a")"),
             R"({"created":9,"extra":null,"id":"a","messages":[],"title":"New"})"},
            {"chat_history",
             request(R"("op":"update","workspaceId":"w","kind":"chat","id":"b","changes":{})"),
             "1"},
            {"chat_history",
             request(R"("op":"update","workspaceId":"w","kind":"chat","id":"zz","changes":{})"),
             "0"},
            {"chat_history",
             request(R"("op":"delete","workspaceId":"w","kind":"chat","id":"zz")"),
             "null"},
            {"chat_history",
             request(R"("op":"delete","workspaceId":"w","kind":"chat","id":"c")"),
             "null"},
        });
    // Four events come from the two updates that found a row and the two deletes. An update with
    // empty changes still counts, and so does deleting the absent "zz"; updating "zz" answers 0
    // and sends nothing.
    EXPECT_EQ(m_events.take(), "w/chat w/chat w/chat w/chat ");
    // The update reached the title and created columns as well as the payload. The column holds a
    // real, so 9 shows as 9.0 there while the payload keeps 9. The updated row also keeps its
    // place in rowid order.
    EXPECT_EQ(rows(),
              "w|chat|a|New|9.0|{\"created\":9,\"extra\":null,\"id\":\"a\",\"messages\":[],"
              "\"title\":\"New\"}\n"
              "w|chat|b|T b|7.5|{\"created\":7.5,\"id\":\"b\",\"messages\":[],\"title\":\"T b\"}\n"
              "w|ask|a|T a|1.0|{\"created\":1,\"id\":\"a\",\"messages\":[],\"title\":\"T a\"}\n"
              "v|chat|a|T a|1.0|{\"created\":1,\"id\":\"a\",\"messages\":[],\"title\":\"T a\"}\n");
}

TEST_F(ChatHistory, EveryFailureIsOneTextAndChangesNothing) {
    ASSERT_EQ(add("w", "chat", record("a")), "\"a\"");
    m_events.take();
    const std::string before = rows();
    // Left open after `"changes":` so that each case below can append its own value and the
    // closing brace comes from request().
    const std::string update =
        R"("op":"update","workspaceId":"w","kind":"chat","id":"a","changes":)";
    // The cases cover an id already taken, kinds that differ by case, emptiness or a trailing
    // space, records that fail the record check, and changes that would break the record, alter
    // its id or are not an object.
    for (
        const std::string& fields : std::vector<std::string>{
            R"("op":"add","workspaceId":"w","kind":"chat","record":)" + record("a"),
            R"("op":"add","workspaceId":"w","kind":"Chat","record":)" + record("n"),
            R"("op":"list","workspaceId":"w","kind":"")",
            R"("op":"read","workspaceId":"w","kind":"chat ","id":"a")",
            R"("op":"add","workspaceId":"w","kind":"chat","record":"text")",
            R"("op":"add","workspaceId":"w","kind":"chat","record":{"id":"n","title":"t","created":"1","messages":[]})",
            R"("op":"add","workspaceId":"w","kind":"chat","record":{"id":"n","title":"t","created":1})",
            update + R"({"messages":null})",
            update + R"({"id":"x"})",
            update + R"({"id":5})",
            update + R"([])",
        }) {
        SCOPED_TRACE(fields);
        EXPECT_EQ(call(fields), FAILED);
    }
    // Compared once after all the cases, so a partial write by any one of them would show here.
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(m_events.take(), "");
    // A stored text that is not JSON fails the reads of it, not the others.
    RawDatabase(database()).exec("INSERT INTO chat_history VALUES('w','ask','bad','t',1,'{','{')");
    // The broken row was inserted with "{" for both of its last two values, past the command's own
    // checks. Listing the kind fails as a whole instead of skipping the row.
    EXPECT_EQ(call(R"("op":"list","workspaceId":"w","kind":"ask")"), FAILED);
    EXPECT_EQ(call(R"("op":"read","workspaceId":"w","kind":"ask","id":"bad")"), FAILED);
    EXPECT_EQ(call(R"("op":"update","workspaceId":"w","kind":"ask","id":"bad","changes":{})"),
              FAILED);
    // Keys are written in sorted order, so a successful list starts with `created`; eight
    // characters are enough to tell it from the error text.
    EXPECT_EQ(call(R"("op":"list","workspaceId":"w","kind":"chat")").substr(0, 8), R"([{"creat)");
}

// Requests that do not fit the expected shape get a message naming the fault, unlike operations
// that fail later with the one fixed text. An unknown extra field is no fault: the last case
// simply answers an empty list.
TEST_F(ChatHistory, RefusesRequestsThatDoNotParse) {
    const std::string prefix = "error: invalid args `request` for command `chat_history`: ";
    run_calls(m_app,
              {
                  {"chat_history",
                   request(R"("op":"bogus")"),
                   prefix + "unknown variant `bogus`, expected one of `import_legacy`, "
                            "`migrate_ask_to_chat`, `read`, `list`, `export`, `titles`, `add`, "
                            "`update`, `delete`, `clear_workspace`"},
                  {"chat_history", request(R"("workspaceId":"w")"), prefix + "missing field `op`"},
                  {"chat_history",
                   request(R"("op":"list","workspaceId":"w")"),
                   prefix + "missing field `kind`"},
                  {"chat_history",
                   request(R"("op":"list","op":"list","workspaceId":"w","kind":"chat")"),
                   prefix + "duplicate field `op`"},
                  {"chat_history",
                   request(R"("op":"list","workspaceId":"w","workspaceId":"v","kind":"chat")"),
                   prefix + "duplicate field `workspaceId`"},
                  {"chat_history",
                   request(R"("op":"titles","workspaceId":"w","kind":"chat","ids":"a")"),
                   prefix + R"(invalid type: string "a", expected a sequence)"},
                  {"chat_history",
                   R"({"request":"list"})",
                   prefix + R"(invalid type: string "list", expected internally tagged enum)"},
                  {"chat_history",
                   request(R"("op":"list","workspaceId":"w","kind":"chat","more":1)"),
                   "[]"},
              });
}

TEST_F(ChatHistory, ClearingEmptiesTheWorkspaceAndClosesTheImport) {
    ASSERT_EQ(add("w", "chat", record("a")), "\"a\"");
    ASSERT_EQ(add("v", "ask", record("a")), "\"a\"");
    // Rows for "v" sit beside those for "w" to show that clearing stops at the workspace boundary.
    // The import row with hash "h" stands for an import that was already done.
    RawDatabase(database())
        .exec("INSERT INTO agent_changes(workspace_id,id,chat_id,created_at,kind,path) "
              "VALUES('w','x','c',1,'create-note','p'),('v','x','c',1,'create-note','p');"
              "INSERT INTO workspace_properties(workspace_id,id,type) VALUES('w','p','list');"
              "INSERT INTO chat_history_imports VALUES('w','h',0);");
    m_events.take();
    EXPECT_EQ(call(R"("op":"clear_workspace","workspaceId":"w")"), "null");
    // A workspace with no data can be cleared too: it gets both events and its own import row,
    // which closes it to later imports.
    EXPECT_EQ(call(R"("op":"clear_workspace","workspaceId":"new")"), "null");
    EXPECT_EQ(m_events.take(), "w/chat w/ask new/chat new/ask ");
    RawDatabase raw(database());
    // The two remaining "v" rows are its chat record and its agent change; the workspace property
    // belonged to "w" alone and is gone.
    EXPECT_EQ(raw.rows("SELECT workspace_id FROM chat_history UNION ALL SELECT workspace_id FROM "
                       "agent_changes UNION ALL SELECT workspace_id FROM workspace_properties"),
              "v\nv\n");
    // The earlier row "w|h|0" is replaced, not joined by a second one: the hash becomes "cleared"
    // and the flag 1.
    EXPECT_EQ(raw.rows("SELECT * FROM chat_history_imports ORDER BY 1"),
              "new|cleared|1\nw|cleared|1\n");
    // After a clear only two empty arrays are taken, as a no-op.
    const std::string chat = R"("op":"import_legacy","workspaceId":"w","ask":[],"chat":)";
    EXPECT_EQ(call(chat + "[" + record("a") + "]"), FAILED);
    EXPECT_EQ(call(chat + "[]"), "null");
    EXPECT_EQ(m_events.take(), "");
}

// The first successful import fixes a workspace's source set by hash. Later imports are accepted
// without effect when they carry the same set or nothing, and refused when they carry anything
// else.
TEST_F(ChatHistory, ImportTakesOverOneSetOfRecordsOncePerWorkspace) {
    const std::string import = R"("op":"import_legacy","workspaceId":"w",)";
    const std::string first = R"("chat":[)" + record("a", "1700000000000") + "," +
                              record("b", "2.5") + R"(],"ask":[)" + record("a") + "]";
    // A repeated id within one array and an invalid record each refuse the whole set; the empty
    // rows afterwards show that the first, valid "a" was not left behind.
    EXPECT_EQ(call(import + R"("chat":[)" + record("a") + "," + record("a") + R"(],"ask":[])"),
              FAILED);
    EXPECT_EQ(call(import + R"("chat":[{"id":""}],"ask":[])"), FAILED);
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(call(import + first), "null");
    EXPECT_EQ(m_events.take(), "w/chat w/ask ");
    // Neither repeat sends events, so a caller can retry an import without making listeners
    // reload.
    EXPECT_EQ(call(import + first), "null");
    EXPECT_EQ(call(import + R"("chat":[],"ask":[])"), "null");
    EXPECT_EQ(call(import + R"("chat":[],"ask":[)" + record("c") + "]"), FAILED);
    EXPECT_EQ(m_events.take(), "");
    EXPECT_EQ(call(R"("op":"read","workspaceId":"w","kind":"chat","id":"a")"),
              R"({"created":1700000000000,"id":"a","messages":[],"title":"T a"})");
    RawDatabase raw(database());
    EXPECT_EQ(raw.rows("SELECT kind,id,created FROM chat_history ORDER BY rowid"),
              "chat|a|1700000000000.0\nchat|b|2.5\nask|a|1.0\n");
    // The hash of the compact sorted text of {"ask":…,"chat":…}.
    const json source = {
        {"ask", json::parse("[" + record("a") + "]")},
        {"chat", json::parse("[" + record("a", "1700000000000") + "," + record("b", "2.5") + "]")}};
    // The request had "chat" before "ask", while the dumped object sorts "ask" first. The matching
    // hash shows that key order in the request does not count; the order of records within an
    // array does remain part of the text.
    EXPECT_EQ(raw.rows("SELECT source_hash,cleared FROM chat_history_imports"),
              chat_source_hash(source.dump()) + "|0\n");
    // A chat row already there for another workspace's first import.
    ASSERT_EQ(add("v", "chat", record("a")), "\"a\"");
    m_events.take();
    // The import collides with the "a" added just before. No import row may remain after the
    // failure, or the workspace would be marked as imported without its records.
    EXPECT_EQ(
        call(R"("op":"import_legacy","workspaceId":"v","chat":[)" + record("a") + R"(],"ask":[])"),
        FAILED);
    EXPECT_EQ(raw.rows("SELECT count(*) FROM chat_history_imports WHERE workspace_id='v'"), "0\n");
    // A first import of two empty arrays is a real one: it sends both events and fixes the empty
    // set, so the import with a record that follows is refused.
    EXPECT_EQ(call(R"("op":"import_legacy","workspaceId":"u","chat":[],"ask":[])"), "null");
    EXPECT_EQ(m_events.take(), "u/chat u/ask ");
    EXPECT_EQ(
        call(R"("op":"import_legacy","workspaceId":"u","chat":[)" + record("a") + R"(],"ask":[])"),
        FAILED);
}

TEST_F(ChatHistory, AMigrationWithOneBadMessageChangesNothing) {
    ASSERT_EQ(add("w",
                  "ask",
                  R"({"id":"a","title":"t","created":1,"messages":[{"prompt":{},"response":{}}]})"),
              "\"a\"");
    // The second message is the string "s" and cannot be converted. Record "a" and the first
    // message of "b" are there to show that nothing convertible is moved on its own.
    ASSERT_EQ(
        add("w",
            "ask",
            R"({"id":"b","title":"t","created":2,"messages":[{"prompt":{},"response":{}},"s"]})"),
        "\"b\"");
    m_events.take();
    const std::string before = rows();
    EXPECT_EQ(call(R"("op":"migrate_ask_to_chat","workspaceId":"w")"), FAILED);
    EXPECT_EQ(rows(), before);
    // The migration table must stay empty as well, or it would point to chats that do not exist.
    EXPECT_EQ(RawDatabase(database()).rows("SELECT count(*) FROM chat_history_ask_migrations"),
              "0\n");
    EXPECT_EQ(m_events.take(), "");
}

TEST_F(ChatHistory, WritersWaitOutALockThenFailWhileReadsGoOn) {
    ASSERT_EQ(add("w", "chat", record("a")), "\"a\"");
    ASSERT_EQ(add("w", "ask", R"({"id":"q","title":"t","created":1,"messages":[]})"), "\"q\"");
    m_events.take();
    const std::string before = rows();
    RawDatabase writer(database());
    // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until the rollback, so other
    // writers are blocked while readers may go on.
    writer.exec("BEGIN IMMEDIATE; DELETE FROM agent_changes;");
    // Separate callers, so the three waits overlap.
    const std::pair<const char*, std::string> writes[] = {
        {"one",
         R"("op":"update","workspaceId":"w","kind":"chat","id":"a","changes":{"title":"x"})"},
        {"two", R"("op":"migrate_ask_to_chat","workspaceId":"w")"},
        {"three", R"("op":"import_legacy","workspaceId":"w","chat":[],"ask":[])"},
    };
    std::vector<std::future<std::string>> answers;
    for (const auto& write : writes) {
        // The window name and fields are copied into each task, so the tasks do not depend on the
        // loop variable. Futures from std::async wait for their task when destroyed, so no task
        // outlives the test body and the app it uses.
        answers.push_back(std::async(
            std::launch::async, [this, window = std::string(write.first), fields = write.second] {
                return m_app.call_text("chat_history", request(fields), window);
            }));
    }
    // Runs while the lock is held and before the writers' answers are collected, and must return
    // the stored record instead of waiting or failing.
    EXPECT_EQ(call(R"("op":"read","workspaceId":"w","kind":"chat","id":"a")"),
              R"({"created":1,"id":"a","messages":[],"title":"T a"})");
    // All answers are collected before the rollback; releasing the lock earlier could let a
    // waiting write succeed.
    for (auto& answer : answers) {
        EXPECT_EQ(answer.get(), FAILED);
    }
    writer.exec("ROLLBACK");
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(m_events.take(), "");
}

// As the interface's calls arrive through vellaris-invoke --stdio: the
// answers, and the events printed before each answer.
TEST(ChatHistoryThroughInvoke, AddListReadAndTheirEvents) {
    // Declared before the session so that the directory is still there when the session is
    // destroyed.
    TempDir data;
    StdioSession session({"--data-dir", data.path().string(), "--stdio"});
    // Index of the first output line not yet looked at; it moves forward only, so each event is
    // counted once.
    std::size_t seen = 0;
    // Walks the lines added since the last call, skips those without an "event" key, such as
    // answers, and joins the payloads with a trailing space. As events are printed before their
    // answer, they are already present once the call has returned.
    const auto events_since = [&] {
        const auto lines = session.lines();
        std::string out;
        for (; seen < lines.size(); ++seen) {
            if (lines[seen].contains("event")) {
                EXPECT_EQ(lines[seen]["event"], CHAT_HISTORY_CHANGED_EVENT);
                EXPECT_TRUE(lines[seen]["target"].is_null());
                out += lines[seen]["payload"].dump() + " ";
            }
        }
        return out;
    };
    const auto call = [&](const char* fields) {
        return session.call("chat_history", {{"request", nlohmann::ordered_json::parse(fields)}});
    };
    const std::string long_text = repeat("a", 300);
    // The record's keys are given out of order, with `title` before `id`; the answers below return
    // them sorted.
    const auto added = session.call(
        "chat_history",
        {{"request",
          {{"op", "add"},
           {"workspaceId", "w1"},
           {"kind", "chat"},
           {"record",
            nlohmann::ordered_json::parse(
                R"({"title":"T","id":"c1","created":1700000000000,"extra":true,"messages":[{"query":{"content":")" +
                long_text +
                R"("},"response":{"content":"r","steps":[1],"finalText":"f","model":"m"}}]})")}}}});
    EXPECT_EQ(added["ok"], "c1");
    EXPECT_EQ(events_since(), R"({"workspaceId":"w1","kind":"chat"} )");
    // The list carries the preview: 300 letters are cut to 200, and `steps` and `finalText` are
    // missing. The read that follows returns all of it, so shortening never touches the stored
    // record.
    EXPECT_EQ(
        call(R"({"op":"list","workspaceId":"w1","kind":"chat"})")["ok"].dump(),
        R"([{"created":1700000000000,"extra":true,"id":"c1","messages":[{"query":{"content":")" +
            repeat("a", 200) + R"("},"response":{"content":"r","model":"m"}}],"title":"T"}])");
    EXPECT_EQ(
        call(R"({"op":"read","workspaceId":"w1","kind":"chat","id":"c1"})")["ok"].dump(),
        R"({"created":1700000000000,"extra":true,"id":"c1","messages":[{"query":{"content":")" +
            long_text +
            R"("},"response":{"content":"r","finalText":"f","model":"m","steps":[1]}}],"title":"T"})");
    EXPECT_EQ(
        call(R"({"op":"update","workspaceId":"w1","kind":"chat","id":"c1","changes":{"id":"x"}})")
            ["err"],
        "chat history operation failed");
    EXPECT_EQ(
        call(R"({"op":"update","workspaceId":"w1","kind":"chat","id":"zz","changes":{}})")["ok"],
        0);
    // Covers both updates above: the refused change of id and the one that matched no row are
    // equally silent.
    EXPECT_EQ(events_since(), "");
    EXPECT_TRUE(
        call(R"({"op":"delete","workspaceId":"w1","kind":"chat","id":"zz"})")["ok"].is_null());
    EXPECT_EQ(events_since(), R"({"workspaceId":"w1","kind":"chat"} )");
    // Titles follow the order of the ids asked for, repeat an id asked for twice, and leave out
    // the unknown "zz", so the answer cannot be matched to the request by position.
    EXPECT_EQ(
        call(R"({"op":"titles","workspaceId":"w1","kind":"chat","ids":["c1","zz","c1"]})")["ok"]
            .dump(),
        R"([{"id":"c1","title":"T"},{"id":"c1","title":"T"}])");
    EXPECT_TRUE(call(R"({"op":"clear_workspace","workspaceId":"w1"})")["ok"].is_null());
    EXPECT_EQ(events_since(),
              R"({"workspaceId":"w1","kind":"chat"} {"workspaceId":"w1","kind":"ask"} )");
    EXPECT_EQ(call(R"({"op":"bogus"})")["err"],
              "invalid args `request` for command `chat_history`: unknown variant `bogus`, "
              "expected one of `import_legacy`, `migrate_ask_to_chat`, `read`, `list`, `export`, "
              "`titles`, `add`, `update`, `delete`, `clear_workspace`");
    EXPECT_EQ(session.finish(), 0);
}

// The digest is stored with each import and its first 12 digits can become part of a migrated
// chat's id. Another algorithm or letter case would no longer match values already stored.
TEST(ChatSourceHash, IsLowercaseSha256) {
    EXPECT_EQ(chat_source_hash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(chat_source_hash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ChatHistory, MigrationTurnsAskRecordsIntoChats) {
    // The plain case: the context names a file without a category and has empty content, which
    // becomes a reference to the whole note in category "notes". No `ts` is given, so both sides
    // take the record's `created`.
    const std::string ask =
        R"({"id":"a1","title":"Q","created":5,"messages":[{"prompt":{"content":"q","provider":"p","model":"m"},"response":{"content":"r"},"context":{"file":{"id":"n.md"},"content":""}}]})";
    ASSERT_EQ(add("w", "ask", ask), "\"a1\"");
    // The odd case: the provider is a number, `ts` is null in the prompt and 8 in the response,
    // the context has selected text and a category, and there are mentioned ids and an error to
    // carry over.
    ASSERT_EQ(
        add("w",
            "ask",
            R"({"id":"a2","title":"S","created":6,"messages":[{"prompt":{"content":"q2","provider":1,"ts":null,"mentionContextIds":["x"]},"response":{"content":"r2","ts":8},"context":{"file":{"id":"s.md","category":"docs"},"content":"sel"},"error":"e"}]})"),
        "\"a2\"");
    // Takes the id that "a2" would normally get, which forces the migration to find another.
    ASSERT_EQ(add("w", "chat", record("legacy-ask-a2")), "\"legacy-ask-a2\"");
    std::string a2_text =
        RawDatabase(database()).rows("SELECT payload_json FROM chat_history WHERE id='a2'");
    // The row text ends in a newline that is not part of the payload; left in, it would change the
    // hash.
    a2_text.pop_back();
    const std::string a2_hash = chat_source_hash(a2_text);
    m_events.take();
    EXPECT_EQ(call(R"("op":"migrate_ask_to_chat","workspaceId":"w")"), "null");
    EXPECT_EQ(m_events.take(), "w/chat w/ask ");
    auto converted =
        m_app.call("chat_history",
                   request(R"("op":"read","workspaceId":"w","kind":"chat","id":"legacy-ask-a1")"));
    ASSERT_TRUE(converted);
    // The message id puts "legacy-" before the new chat id and the message's index after it, hence
    // "legacy-legacy-ask-a1-0". The original record is kept whole under `legacyCompatibility`,
    // where `created` is still the integer 5 while the converted chat has 5.0.
    EXPECT_EQ(
        dump_json(*converted),
        R"({"created":5.0,"id":"legacy-ask-a1","legacyCompatibility":{"kind":"writing-assistant","source":)" +
            dump_json(json::parse(ask)) +
            R"(},)"
            R"("messages":[{"error":null,"id":"legacy-legacy-ask-a1-0","legacyCompatibility":{"kind":"writing-assistant","message":)"
            R"({"context":{"content":"","file":{"id":"n.md"}},"prompt":{"content":"q","model":"m","provider":"p"},"response":{"content":"r"}}},)"
            R"("model":{"id":"m","provider":"p"},"query":{"attachments":[{"category":"notes","kind":"note","mode":"reference","path":"n.md"}],)"
            R"("content":"q","contexts":[],"displayContexts":[],"ts":5.0},"response":{"content":"r","finalText":"r","steps":[],"ts":5.0}}],"title":"Q"})");
    RawDatabase raw(database());
    EXPECT_EQ(raw.rows("SELECT count(*) FROM chat_history WHERE kind='ask'"), "0\n");
    // "a1" gets the plain prefixed id. For "a2" that id is taken, so the first 12 digits of its
    // payload's hash are appended; the table records where each source went.
    EXPECT_EQ(
        raw.rows("SELECT source_id,destination_id FROM chat_history_ask_migrations ORDER BY 1"),
        "a1|legacy-ask-a1\na2|legacy-ask-a2-" + a2_hash.substr(0, 12) + "\n");
    auto second =
        m_app.call("chat_history",
                   request(R"("op":"read","workspaceId":"w","kind":"chat","id":"legacy-ask-a2-)" +
                           a2_hash.substr(0, 12) + R"(")"));
    ASSERT_TRUE(second);
    const auto& message = (*second)["messages"][0];
    // The provider 1 is not a string and there is no model, so both fall back to fixed placeholder
    // values.
    EXPECT_EQ(dump_json(message["model"]), R"({"id":"unknown","provider":"legacy"})");
    // Selected text becomes a snapshot holding the text itself, with a 0 to 0 range. A `ts` that
    // is present but null stays null and is not replaced by `created`, which would have been 6.
    EXPECT_EQ(
        dump_json(message["query"]),
        R"({"attachments":[{"category":"docs","documentRevision":"legacy","kind":"selection","markdown":"sel","mode":"snapshot","path":"s.md","range":{"from":0,"to":0}}],)"
        R"("content":"q2","contexts":["x"],"displayContexts":["x"],"ts":null})");
    EXPECT_EQ(dump_json(message["response"]),
              R"({"content":"r2","finalText":"r2","steps":[],"ts":8})");
    EXPECT_EQ(message["error"], "e");
    // Again: nothing to convert, both events still sent.
    const std::string after = rows();
    EXPECT_EQ(call(R"("op":"migrate_ask_to_chat","workspaceId":"w")"), "null");
    EXPECT_EQ(m_events.take(), "w/chat w/ask ");
    EXPECT_EQ(rows(), after);
}

}  // namespace
}  // namespace vellaris::sqlite
