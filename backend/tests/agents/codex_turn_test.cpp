#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agents/stand_in.hpp"
#include "ai/codex/turn.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai::codex {
namespace {

using nlohmann::ordered_json;
using testing::StandIn;
using testing::StdioLaunch;
using testing::StdioSession;
using testing::TempDir;
using namespace std::chrono_literals;

// An upper bound for waits that are expected to succeed, wide enough for a slow machine.
constexpr auto GENEROUS = 60s;

// Takes any JSON value, not just a string, so that a test can also send a delta of the wrong type.
json delta(const json& text) {
    return {{"delta", text}};
}
// Wraps the message in a "send" step of the scenario. It has no id, which is what makes it a
// notification rather than a request in JSON-RPC.
json notification(const char* method, const json& params) {
    return {{"send", {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}}};
}
// A null error makes the turn end with a "complete" event; an error object makes it end with an
// "error" event.
json completed(const json& error = nullptr) {
    return notification("turn/completed", {{"turn", {{"id", "tu1"}, {"error", error}}}});
}
// The id is JSON because the tests need both numbers and text: a call with id 7 is relayed, one
// with id "8" is not.
json tool_call(const json& id, const json& params) {
    return {{"send",
             {{"id", id}, {"jsonrpc", "2.0"}, {"method", "item/tool/call"}, {"params", params}}}};
}

// The id is pasted into the JSON text unescaped, so it must not contain quotes or backslashes. The
// ordered type keeps the keys in the order written here.
ordered_json request_r1(const std::string& request_id) {
    return ordered_json::parse(R"({"request":{"requestId":")" + request_id + R"(","model":"gpt-x",
        "messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"},
        {"role":"assistant","content":"Hello"},{"role":"user","content":"More"}],
        "cwd":"/ws","webSearch":true,
        "dynamicTools":[{"name":"search","description":"S","inputSchema":{"type":"object"}}]}})");
}

// System messages are joined by a blank line into the instructions, and the others become "role:
// content" paragraphs. Blank instructions count as absent, and that includes white space outside
// ASCII, but text that is not blank keeps its outer spaces. The role is compared case-sensitively,
// so "System" lands in the transcript.
TEST(SplitCodexConversation, SeparatesSystemMessagesFromTheTranscript) {
    const struct {
        const char* name;
        std::vector<CodexChatMessage> messages;
        std::optional<std::string> instructions;
        std::string input;
    } cases[] = {
        {"system and turns",
         {{"system", "Be brief"}, {"user", "Hi"}, {"assistant", "Hello"}, {"user", "More"}},
         "Be brief",
         "user: Hi\n\nassistant: Hello\n\nuser: More"},
        {"two system messages", {{"system", "A"}, {"system", "B"}}, "A\n\nB", ""},
        {"white space only", {{"system", " \n"}, {"system", "\xE3\x80\x80"}}, std::nullopt, ""},
        {"kept untrimmed", {{"system", " x "}}, " x ", ""},
        {"System is another role", {{"System", "x"}}, std::nullopt, "System: x"},
        {"no messages", {}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodexPrompt prompt = split_codex_conversation(c.messages);
        EXPECT_EQ(prompt.developer_instructions, c.instructions);
        EXPECT_EQ(prompt.input_text, c.input);
    }
}

/// Codex turns run through `vellaris-invoke --stdio`, with the stand-in first on PATH.
class CodexInvoke : public ::testing::Test {
protected:
    // The session is still open here, because the members are destroyed after TearDown. The
    // app-server must therefore have gone with its turn, not with the back end.
    void TearDown() override { EXPECT_TRUE(m_stand_in.all_gone()) << "an app-server was left"; }

    // The back end starts at first use and then serves all turns of the test. A scenario changed
    // between turns still takes effect, although the environment is fixed at launch.
    StdioSession& session() {
        if (!m_session) {
            m_session = std::make_unique<StdioSession>(
                std::vector<std::string>{"--data-dir", m_data.path().string()},
                StdioLaunch{.set = m_stand_in.environment()});
        }
        return *m_session;
    }

    /// Starts a turn without waiting; its answer line carries `id`.
    void start_turn(const std::string& id, const ordered_json& args) {
        session().send({{"id", id}, {"cmd", "codex_send_message"}, {"args", args}});
    }

    // The search starts at the first line received, so an id must not be reused within a test: the
    // earlier answer would match again. Lines without an id compare as null and are passed over.
    ordered_json wait_answer(const std::string& id) {
        const auto at = session().wait_for(
            [&id](const ordered_json& line) { return line.value("id", ordered_json()) == id; },
            0,
            GENEROUS);
        EXPECT_TRUE(at) << "no answer to " << id;
        return at ? session().lines()[*at] : ordered_json();
    }

    /// The payloads of `event` for one turn, as JSON text.
    std::vector<std::string> events(const std::string& event, const std::string& request_id) {
        // This looks at the lines received so far and does not wait, so call it after wait_answer.
        std::vector<std::string> out;
        for (const auto& line : session().lines()) {
            // The event name is tested first because answer lines have no payload, and operator[]
            // on a const object requires the key to exist.
            if (line.value("event", "") == event && line["payload"]["requestId"] == request_id) {
                out.push_back(line["payload"].dump());
            }
        }
        return out;
    }

    /// The stand-in's input lines after the turn/start request.
    std::vector<std::string> answers_after_turn_start() {
        const auto lines = m_stand_in.input_lines();
        std::vector<std::string> out;
        bool after = false;
        for (const auto& line : lines) {
            if (after) {
                out.push_back(line);
            }
            // The flag is raised after the push, so the turn/start line itself is left out and
            // what remains is the answers to tool calls.
            after = after || line.find("\"turn/start\"") != std::string::npos;
        }
        return out;
    }

    StandIn m_stand_in;
    TempDir m_data;
    std::unique_ptr<StdioSession> m_session;
};

TEST_F(CodexInvoke, SendsTheConversationAsSortedCompactRequests) {
    // The text deltas "A" and "" both become chunks, the empty one included. The number 5 is not
    // text and produces no event.
    m_stand_in.set_scenario({{"stream", {delta("A"), delta(""), delta(5), completed()}}});
    start_turn("t", request_r1("r1"));
    EXPECT_EQ(wait_answer("t").dump(), R"({"id":"t","ok":null})");
    // Keys are sorted even though the request was not, and unset options such as effort are sent
    // as null. The system message moves to developerInstructions, while the other three messages
    // become one input text. The threadId th1 comes from the answer to thread/start, so the third
    // request cannot be built before that answer arrives.
    const std::vector<std::string> expected = {
        R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"experimentalApi":true,"requestAttestation":false},"clientInfo":{"name":"vellaris","title":"Vellaris","version":"0.53.1"}}})",
        R"({"id":2,"jsonrpc":"2.0","method":"thread/start","params":{"approvalPolicy":"never","config":{"web_search":"live"},"cwd":"/ws","developerInstructions":"Be brief","dynamicTools":[{"deferLoading":null,"description":"S","inputSchema":{"type":"object"},"name":"search","namespace":null}],"ephemeral":true,"experimentalRawEvents":false,"model":"gpt-x","modelProvider":"openai","persistExtendedHistory":false,"sandbox":"read-only"}})",
        R"({"id":3,"jsonrpc":"2.0","method":"turn/start","params":{"approvalPolicy":"never","effort":null,"input":[{"text":"user: Hi\n\nassistant: Hello\n\nuser: More","text_elements":[],"type":"text"}],"model":"gpt-x","sandboxPolicy":{"networkAccess":false,"type":"readOnly"},"threadId":"th1"}})",
    };
    EXPECT_EQ(m_stand_in.input_lines(), expected);
    const std::vector<std::string> streamed = {
        R"({"requestId":"r1","kind":"chunk","content":"A","error":null})",
        R"({"requestId":"r1","kind":"chunk","content":"","error":null})",
        R"({"requestId":"r1","kind":"complete","content":null,"error":null})",
    };
    EXPECT_EQ(events("vellaris://codex-ai", "r1"), streamed);
    const auto start = m_stand_in.log().front();
    EXPECT_EQ(start["argv"], json({"app-server", "--listen", "stdio://"}));
    // A process whose group id equals its own id leads the group, so a signal to that group
    // reaches its children without hitting the back end.
    EXPECT_EQ(start["pgid"], start["pid"]) << "a process group of its own";
}

// A failure that Codex reports within the stream ends with an "error" event and an ok answer. A
// failed request, a closed stream or unreadable output ends with an err answer and no final event,
// though chunks already sent stay sent: in the mid-turn exit row, "A" is delivered before the
// error.
TEST_F(CodexInvoke, EndsEachTurnWithOneFinalEventOrOneErrorAndNoProcessLeft) {
    // Some rows pin down how answers are matched. For request 1, the ids "1" and 1.0 and a blank
    // line are skipped, and the line with id 1 is accepted although its result is false. An error
    // member counts as a failure even when it is null and a result is present. Notifications that
    // arrive while the turn/start answer is awaited are dropped.
    const struct {
        const char* name;
        json scenario;
        std::string answer;  // the answer line's "ok" or "err" part
        // "R" stands for the request id, which is filled in when the row runs.
        std::vector<std::string> events;
    } cases[] = {
        {"a numeric thread id",
         {{"answers", {{"thread/start", {{"result", {{"thread", {{"id", 5}}}}}}}}}},
         R"("err":"Codex did not return a thread id")",
         {}},
        {"a turn error without a message",
         {{"stream", {completed({{"code", 1}})}}},
         R"("ok":null)",
         {R"({"requestId":"R","kind":"error","content":null,"error":"Codex turn failed"})"}},
        {"a turn error with a message, redacted",
         {{"stream", {completed({{"message", "bad refresh_token=abc"}})}}},
         R"("ok":null)",
         {R"({"requestId":"R","kind":"error","content":null,"error":"bad refresh_token<redacted>"})"}},
        {"an error notification without a message",
         {{"stream", {delta("x"), notification("error", json::object())}}},
         R"("ok":null)",
         {R"({"requestId":"R","kind":"chunk","content":"x","error":null})",
          R"({"requestId":"R","kind":"error","content":null,"error":"Codex stream error"})"}},
        {"notifications before the turn/start answer are lost",
         {{"before", {{"turn/start", {delta("early"), completed()}}}},
          {"stream", {delta("late"), completed()}}},
         R"("ok":null)",
         {R"({"requestId":"R","kind":"chunk","content":"late","error":null})",
          R"({"requestId":"R","kind":"complete","content":null,"error":null})"}},
        {"an error answer to turn/start",
         {{"answers", {{"turn/start", {{"error", {{"message", "no"}}}}}}}},
         R"("err":"{\"message\":\"no\"}")",
         {}},
        {"an error answer with a credential",
         {{"answers",
           {{"initialize", {{"error", {{"code", -32000}, {"refresh_token", "S3CRET"}}}}}}}},
         R"("err":"{\"code\":-32000,\"refresh_token<redacted>}")",
         {}},
        {"a null error member",
         {{"answers", {{"initialize", {{"error", nullptr}, {"result", json::object()}}}}}},
         R"("err":"null")",
         {}},
        {"an answer without a result",
         {{"answers", {{"initialize", json::object()}}}},
         R"("err":"Codex response missing result: {\"id\":1,\"jsonrpc\":\"2.0\"}")",
         {}},
        {"a text id is not the answer",
         {{"answers",
           {{"initialize",
             {{"raw",
               "{\"id\":\"1\",\"error\":1}\n  "
               "\n{\"id\":1.0,\"error\":1}\n{\"id\":1,\"result\":false}\n"}}}}},
          {"stream", {completed()}}},
         R"("ok":null)",
         {R"({"requestId":"R","kind":"complete","content":null,"error":null})"}},
        {"the app-server exits mid-turn",
         {{"stream", {delta("A"), {{"exit", 0}}}}},
         R"("err":"Codex app-server closed before responding")",
         {R"({"requestId":"R","kind":"chunk","content":"A","error":null})"}},
        {"invalid UTF-8",
         {{"stream", {{{"hex", "ff0a"}}}}},
         R"("err":"Failed to read Codex response: stream did not contain valid UTF-8")",
         {}},
        {"a line that is not JSON",
         {{"stream", {{{"raw", "not json\n"}}}}},
         R"("err":"Failed to parse Codex response: )",
         {}},
    };
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario(c.scenario);
        // The rows share one session whose lines accumulate, so each turn gets its own id to keep
        // answers and events apart.
        const std::string id = "case" + std::to_string(++turn);
        ordered_json args = request_r1("R");
        args["request"]["requestId"] = id;
        start_turn(id, args);
        const std::string answer = wait_answer(id).dump();
        // The expected part must start right after the id. For case1 the prefix {"id":"case1", is
        // 9 + 5 = 14 characters, so the match must be at offset 14. The end is left open, which
        // lets the parse-error row leave out the parser's own wording.
        EXPECT_EQ(answer.find(c.answer), std::string("{\"id\":\"\",").size() + id.size()) << answer;
        std::vector<std::string> expected;
        for (const auto& event : c.events) {
            // The three characters replaced are R and its quotes, so an R inside a message cannot
            // match. The change is made on a copy because the table is const.
            expected.push_back(std::string(event).replace(event.find("\"R\""), 3, '"' + id + '"'));
        }
        EXPECT_EQ(events("vellaris://codex-ai", id), expected);
        // Checked per row as well as at teardown, so that a leftover process is reported under the
        // row that caused it.
        EXPECT_TRUE(m_stand_in.all_gone());
    }
}

TEST_F(CodexInvoke, RelaysToolCallsAndTheirResults) {
    const json params = {{"threadId", "th1"},
                         {"turnId", "tu1"},
                         {"callId", "c1"},
                         {"tool", "search"},
                         {"arguments", {{"q", "x"}}}};
    json bare = {{"callId", "c3"}};
    // The script pauses at the first awaitLine until call 7 is answered, so c3 cannot appear
    // before c1 has its result. The calls in between have a text id and an empty callId; they are
    // ignored and hold nothing up. The second pause keeps the turn open until c3 is answered.
    m_stand_in.set_scenario({{"stream",
                              {tool_call(7, params),
                               {{"awaitLine", true}},
                               tool_call("8", {{"callId", "c2"}, {"tool", "search"}}),
                               tool_call(9, {{"callId", ""}}),
                               tool_call(10, bare),
                               {{"awaitLine", true}, {"echo", true}},
                               completed()}}});
    start_turn("t", request_r1("r1"));
    const auto call = [this](const char* call_id) {
        return session().wait_for(
            [call_id](const ordered_json& line) {
                return line.value("event", "") == "vellaris://codex-tool-call" &&
                       line["payload"]["callId"] == call_id;
            },
            0,
            GENEROUS);
    };
    const auto first = call("c1");
    ASSERT_TRUE(first);
    // The threadId and turnId of the call are not passed on, and the missing namespace becomes
    // null.
    EXPECT_EQ(
        session().lines()[*first]["payload"].dump(),
        R"({"requestId":"r1","callId":"c1","namespace":null,"tool":"search","arguments":{"q":"x"}})");
    const ordered_json submit = ordered_json::parse(
        R"({"request":{"requestId":"r1","callId":"c1","result":{"contentItems":[{"type":"inputText","text":"hit"}],"success":true}}})");
    EXPECT_EQ(session().call("codex_submit_tool_result", submit).dump().find(R"("ok":null)") !=
                  std::string::npos,
              true);
    // The first submission took the call off the pending list, so the same result cannot be
    // delivered twice.
    EXPECT_EQ(session().call("codex_submit_tool_result", submit)["err"],
              "Codex tool call is no longer pending");
    const auto last = call("c3");
    ASSERT_TRUE(last);
    // Missing fields get defaults: an empty string for the tool, null for the namespace and the
    // arguments.
    EXPECT_EQ(session().lines()[*last]["payload"].dump(),
              R"({"requestId":"r1","callId":"c3","namespace":null,"tool":"","arguments":null})");
    ordered_json empty = submit;
    empty["request"]["callId"] = "c3";
    empty["request"]["result"] = {{"contentItems", ordered_json::array()}, {"success", false}};
    EXPECT_EQ(session().call("codex_submit_tool_result", empty)["ok"], nullptr);
    EXPECT_EQ(wait_answer("t")["ok"], nullptr);
    // The answers carry the JSON-RPC ids 7 and 10, not the callIds, with the submitted results
    // inside. Keys are sorted here too, so text comes before type.
    const std::vector<std::string> answers = {
        R"({"id":7,"jsonrpc":"2.0","result":{"contentItems":[{"text":"hit","type":"inputText"}],"success":true}})",
        R"({"id":10,"jsonrpc":"2.0","result":{"contentItems":[],"success":false}})",
    };
    EXPECT_EQ(answers_after_turn_start(), answers)
        << "no answer to the calls with a text id or no call id";
    EXPECT_EQ(events("vellaris://codex-tool-call", "r1").size(), 2U);
}

TEST_F(CodexInvoke, ACancelRecordedBeforeTheFirstMessageStopsTheTurnSilently) {
    m_stand_in.set_scenario({{"stream", {delta("A"), completed()}}});
    EXPECT_EQ(session().call("codex_cancel_message", {{"requestId", "rc"}})["ok"], nullptr);
    start_turn("t", request_r1("rc"));
    EXPECT_EQ(wait_answer("t")["ok"], nullptr);
    EXPECT_TRUE(events("vellaris://codex-ai", "rc").empty());
    // The id was taken out: the next turn under it runs.
    start_turn("again", request_r1("rc"));
    EXPECT_EQ(wait_answer("again")["ok"], nullptr);
    // One chunk and one completion, both from the second turn, since the first left none.
    EXPECT_EQ(events("vellaris://codex-ai", "rc").size(), 2U);
}

TEST_F(CodexInvoke, LogsTheAppServersErrorOutputWithoutCredentials) {
    m_stand_in.set_scenario(
        {{"before",
          {{"initialize",
            {{{"stderr", "Authorization: Bearer SECRET"}}, {{"stderr", "warming up"}}}}}},
         {"stream", {completed()}}});
    start_turn("t", request_r1("r1"));
    EXPECT_EQ(wait_answer("t")["ok"], nullptr);
    EXPECT_TRUE(testing::wait_until(
        [this] {
            return session().error_output().find("[vellaris-codex] warming up\n") !=
                   std::string::npos;
        },
        GENEROUS));
    const std::string errors = session().error_output();
    EXPECT_NE(errors.find("[vellaris-codex] Authorization\n"), std::string::npos) << errors;
    // The whole output is searched, so the secret may not turn up on another line either.
    EXPECT_EQ(errors.find("SECRET"), std::string::npos) << errors;
}

// PATH and HOME point to an empty folder and the two application-data variables are removed, which
// leaves the search nothing to find. The turn then fails with the fixed text instead of a system
// error.
TEST(CodexInvokeWithoutCodex, AnswersTheNotFoundText) {
    TempDir empty;
    TempDir data;
    StdioSession session(
        {"--data-dir", data.path().string()},
        StdioLaunch{.set = {{"PATH", empty.path().string()}, {"HOME", empty.path().string()}},
                    .unset = {"APPDATA", "LOCALAPPDATA"}});
    EXPECT_EQ(session.call("codex_send_message", request_r1("r1"))["err"], CODEX_NOT_FOUND_TEXT);
}

/// Records the events of an in-process back end.
class RecordedEvents final : public EventSink {
public:
    // The mutex allows events to be recorded on one thread while the test reads them on another.
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& /*target*/) override {
        std::lock_guard lock(m_mutex);
        // Name and payload go into one string, so a single list shows the order across different
        // kinds of event.
        m_events.push_back(std::string(event) + " " + payload.dump());
    }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<std::string> all() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

/// Turns in-process, with the time limits shortened.
class CodexInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // The back end writes to the app-server's pipe from this very process. Without this, a
        // write after the app-server has exited would end the whole test program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        // The variables are set in the test process itself, as there is no separate back end to
        // launch with them. This has to happen before the first turn.
        for (const auto& [name, value] : m_stand_in.environment()) {
            ::setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        }
    }
    void TearDown() override { EXPECT_TRUE(m_stand_in.all_gone()) << "an app-server was left"; }

    AgentState& agents() { return *m_app.app().states.get<AgentState>(); }

    StandIn m_stand_in;
    TempDir m_data;
    RecordedEvents m_events;
    // Declared last because it uses the data folder and holds a pointer to m_events, both of which
    // must outlive it.
    testing::InProcessApp m_app{m_data.path(), &m_events};
};

TEST_F(CodexInProcess, ASilentAppServerTimesOutAndIsKilled) {
    AgentTimeLimits limits;
    // Long enough for the stand-in to start on a busy machine.
    limits.codex_message = 5s;
    agents().set_limits(limits);
    // With an empty stream the turn starts and then nothing follows, so the message limit is what
    // ends it.
    m_stand_in.set_scenario({{"stream", json::array()}});
    EXPECT_EQ(m_app.call_text("codex_send_message", request_r1("r1").dump()),
              "error: Timed out waiting for Codex stream");
    // A time-out is reported through the answer alone, with no "error" event.
    EXPECT_TRUE(m_events.all().empty());
}

TEST_F(CodexInProcess, AnUnansweredToolCallGetsTheTimeOutResult) {
    AgentTimeLimits limits;
    // Just the wait for a tool result is shortened. The limit for the whole message keeps its
    // default, so it does not end the turn first.
    limits.codex_tool_result = 200ms;
    agents().set_limits(limits);
    // Nobody submits a result, so the line that releases awaitLine is the back end's own time-out
    // answer. The echo step sends that line back as a delta, which makes it visible as a chunk.
    m_stand_in.set_scenario({{"stream",
                              {tool_call(7, {{"callId", "c1"}, {"tool", "search"}}),
                               {{"awaitLine", true}, {"echo", true}},
                               completed()}}});
    EXPECT_EQ(m_app.call_text("codex_send_message", request_r1("r1").dump()), "null");
    const std::string answer =
        R"({"id":7,"jsonrpc":"2.0","result":{"contentItems":[{"text":"Tool call timed out before Vellaris returned a result.","type":"inputText"}],"success":false}})";
    // The chunk's content is a JSON line inside a JSON string. It is built with ordered_json so
    // that the inner quotes are escaped as in the real payload.
    const std::vector<std::string> expected = {
        R"(vellaris://codex-tool-call {"requestId":"r1","callId":"c1","namespace":null,"tool":"search","arguments":null})",
        "vellaris://codex-ai " +
            ordered_json{
                {"requestId", "r1"}, {"kind", "chunk"}, {"content", answer}, {"error", nullptr}}
                .dump(),
        R"(vellaris://codex-ai {"requestId":"r1","kind":"complete","content":null,"error":null})",
    };
    EXPECT_EQ(m_events.all(), expected);
    // A result that comes after the time-out is refused, just like a second submission.
    EXPECT_EQ(
        m_app.call_text(
            "codex_submit_tool_result",
            R"({"request":{"requestId":"r1","callId":"c1","result":{"contentItems":[],"success":true}}})"),
        "error: Codex tool call is no longer pending");
}

}  // namespace
}  // namespace vellaris::ai::codex
