#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "agents/bridge_sockets.hpp"
#include "agents/stand_in.hpp"
#include "ai/claude/conversation.hpp"
#include "lib/uuid_text.hpp"
#include "support/recording_events.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai::claude {
namespace {

using nlohmann::ordered_json;
using testing::StandIn;
using testing::StdioLaunch;
using testing::StdioSession;
using testing::TempDir;
using testing::wait_until;
using namespace std::chrono_literals;

constexpr auto GENEROUS = 60s;

// The leading arguments of a start, in order. Tests append the tool and model options to a copy
// and compare the whole array, so a moved or added argument fails as surely as a missing one.
const std::vector<std::string> FIXED = {"--print",
                                        "--input-format",
                                        "stream-json",
                                        "--output-format",
                                        "stream-json",
                                        "--verbose",
                                        "--include-partial-messages",
                                        "--restricted",
                                        "--setting-sources",
                                        "",
                                        "--disable-slash-commands",
                                        "--strict-mcp-config",
                                        "--no-session-persistence",
                                        "--permission-mode",
                                        "dontAsk",
                                        "--permission-prompts",
                                        "none"};

json send(const json& line) {
    return {{"send", line}};
}
json text_delta(const json& text) {
    return send({{"type", "stream_event"},
                 {"event", {{"delta", {{"type", "text_delta"}, {"text", text}}}}}});
}
// Both parameters are json rather than string and bool so that a test can pass the wrong type on
// purpose, such as the number 5 as the text or the string "true" as the flag.
json result(const json& text, const json& is_error = false) {
    return send({{"type", "result"}, {"is_error", is_error}, {"result", text}});
}
json api_error(const std::string& text) {
    // The extra pair of braces around the text block makes `content` an array holding one object;
    // with one pair fewer it would be the object itself.
    return send({{"type", "assistant"},
                 {"is_api_error_message", true},
                 {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}});
}
// Put after a step that should end the turn: the agent does not leave by itself, so an answer
// shows that the turn was ended from outside. As the sole step it makes a silent agent.
const json HANG = {{"hang", true}};

// Messages are "ROLE:" and the content on the next line, joined by one blank line with nothing
// after the last. Upper-casing works on whole text, not on single characters: "ß" grows into "SS"
// and the ligature "ﬁ" into "FI", which a character-by-character conversion cannot do.
TEST(BuildTranscript, LabelsEachMessageWithItsRoleInUpperCase) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> messages;
        const char* transcript;
    } cases[] = {
        {"no messages", {}, ""},
        {"user and Assistant",
         {{"user", "Hi"}, {"Assistant", "Hello"}},
         "USER:\nHi\n\nASSISTANT:\nHello"},
        {"full upper-casing", {{"straße", "x"}, {"ﬁx", ""}}, "STRASSE:\nx\n\nFIX:\n"},
        {"free roles and contents kept",
         {{"", "a\n\nb"}, {"tool 1", " "}},
         ":\na\n\nb\n\nTOOL 1:\n "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_transcript(c.messages), c.transcript);
    }
}

// The order is errors, result, the first text block of the message, then error. What counts is
// whether a rule gives a non-empty text: ["a",1,"b"] joins to "a; b" and wins, [""] joins to
// nothing and falls through, but ["",""] still yields the separator "; " and is taken.
TEST(ClaudeErrorText, TakesTheFirstRuleThatYieldsAText) {
    const struct {
        const char* name;
        const char* value;
        const char* text;
    } cases[] = {
        {"the string errors joined", R"({"errors":["a",1,"b"],"result":"r"})", "a; b"},
        {"errors without a string fall to result", R"({"errors":[1,null],"result":"r"})", "r"},
        {"empty strings in errors fall to result", R"({"errors":[""],"result":"r"})", "r"},
        {"an empty errors array", R"({"errors":[],"result":"r"})", "r"},
        {"errors that are not an array", R"({"errors":"e","result":"r"})", "r"},
        {"two empty strings still join", R"({"errors":["",""]})", "; "},
        {"an empty result falls through", R"({"result":"","error":"e"})", "e"},
        {"the first text block",
         R"({"message":{"content":[1,{"type":"image"},{"type":"text"},{"type":"text","text":5},{"type":"text","text":"Rate limited"},{"type":"text","text":"later"}]}})",
         "Rate limited"},
        {"an empty first text block stops the search",
         R"({"message":{"content":[{"type":"text","text":""},{"type":"text","text":"later"}]},"error":"quota"})",
         "quota"},
        {"error data message first",
         R"({"error":{"data":{"message":"deep"},"message":"shallow"}})",
         "deep"},
        {"error message next", R"({"error":{"message":"shallow"}})", "shallow"},
        {"an existing candidate that is not a string ends the search",
         R"({"error":{"data":{"message":5},"message":"shallow"}})",
         "Claude Code request failed"},
        {"an empty candidate ends the search",
         R"({"error":{"message":""}})",
         "Claude Code request failed"},
        {"a null candidate exists", R"({"error":{"message":null}})", "Claude Code request failed"},
        {"none of the members",
         R"({"type":"assistant","is_api_error_message":true})",
         "Claude Code request failed"},
        {"not an object", R"([1,2])", "Claude Code request failed"},
    };
    // Inside an error object the rule changes from "has text" to "exists": data.message is chosen
    // over message even when it is a number, and an empty or null message does not lead on to
    // another candidate. In those cases the general text "Claude Code request failed" is the
    // answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claude_error_text(json::parse(c.value)), c.text);
    }
}

/// A private temporary folder and the stand-in, for one test.
class ClaudeTurns : public ::testing::Test {
protected:
    /// Whether no scratch folder is left.
    bool scratch_empty() const { return std::filesystem::is_empty(m_temporary.path()); }

    /// Whether every process group the stand-in started in has ended. The
    /// group is killed before a turn answers; a killed grandchild (the proxy)
    /// may still wait a moment to be reaped by its new parent.
    bool gone() const {
        // Polls instead of looking once, because the last process may take a moment to disappear
        // after the turn has answered.
        return wait_until([this] { return m_stand_in.all_gone(); }, GENEROUS);
    }

    // TMPDIR points at a folder used for nothing else, so scratch_empty can take any entry there
    // as a leftover. The data folder is separate for the same reason.
    std::map<std::string, std::string> environment() const {
        auto set = m_stand_in.environment();
        set["TMPDIR"] = m_temporary.path().string();
        return set;
    }

    std::vector<json> log_of(const char* event) const {
        std::vector<json> out;
        for (const auto& entry : m_stand_in.log()) {
            if (entry["event"] == event) {
                out.push_back(entry);
            }
        }
        return out;
    }

    StandIn m_stand_in;
    TempDir m_temporary;
    TempDir m_data;
};

// The second role is written "Assistant" so that the turn shows its upper-casing. A null `tools`
// leaves dynamicTools out of the request altogether, while a null `model` is sent as null.
ordered_json
request(const std::string& request_id, const json& tools = nullptr, const json& model = "alpha") {
    ordered_json args = {{"request",
                          {{"requestId", request_id},
                           {"model", model},
                           {"messages",
                            {{{"role", "user"}, {"content", "Hi"}},
                             {{"role", "Assistant"}, {"content", "Hello"}}}}}}};
    if (!tools.is_null()) {
        // The trip through text turns plain json into ordered_json, the type of the object it
        // joins.
        args["request"]["dynamicTools"] = ordered_json::parse(tools.dump());
    }
    return args;
}

json tool(const char* name) {
    return {{"name", name},
            {"description", std::string("the ") + name + " tool"},
            {"inputSchema", {{"type", "object"}}}};
}

/// Turns through `vellaris-invoke --stdio`, with the stand-in first on PATH.
class ClaudeInvoke : public ClaudeTurns {
protected:
    // A session a test has not finished is still running here, since the member is destroyed
    // later. The checks therefore show that a turn cleans up after itself, not that closing the
    // application does it.
    void TearDown() override {
        EXPECT_TRUE(gone()) << "a Claude Code process was left";
        EXPECT_TRUE(scratch_empty()) << "a scratch folder was left";
    }

    StdioSession& session() {
        if (!m_session) {
            m_session = std::make_unique<StdioSession>(
                std::vector<std::string>{"--data-dir", m_data.path().string()},
                StdioLaunch{.set = environment()});
        }
        return *m_session;
    }

    void start_turn(const std::string& id, const ordered_json& args) {
        session().send({{"id", id}, {"cmd", "claude_code_send_message"}, {"args", args}});
    }

    ordered_json wait_answer(const std::string& id) {
        const auto at = session().wait_for(
            [&id](const ordered_json& line) { return line.value("id", ordered_json()) == id; },
            0,
            GENEROUS);
        EXPECT_TRUE(at) << "no answer to " << id;
        return at ? session().lines()[*at] : ordered_json();
    }

    // Does not wait: it sees the lines received so far, so callers first wait for the turn's
    // answer or for an event. Payloads are returned as text, which makes the comparison cover
    // member order and the absence of extra members.
    std::vector<std::string> events(const std::string& request_id,
                                    const std::string& event = "vellaris://claude-code-ai") {
        std::vector<std::string> out;
        for (const auto& line : session().lines()) {
            if (line.value("event", "") == event && line["payload"]["requestId"] == request_id) {
                out.push_back(line["payload"].dump());
            }
        }
        return out;
    }

    std::unique_ptr<StdioSession> m_session;
};

// The expected payload as text. The members must stay in this order, because it is compared with
// the dumped line and ordered_json keeps the order given.
std::string stream_event(const std::string& request_id,
                         const char* kind,
                         const json& content,
                         const json& error) {
    return ordered_json{
        {"requestId", request_id}, {"kind", kind}, {"content", content}, {"error", error}}
        .dump();
}

TEST_F(ClaudeInvoke, StartsClaudeCodeWithTheToolsInAPrivateConfigurationFile) {
    m_stand_in.set_scenario({{"logArgFiles", {"--mcp-config"}},
                             {"logEnv", {"VELLARIS_MCP_TOKEN"}},
                             {"claude", {{"steps", {result("Done")}}}}});
    start_turn("t", request("r1", json::array({tool("note_read"), tool("search")})));
    // The answer carries no text: what the agent said arrives as events, here the result as one
    // chunk followed by the completion.
    EXPECT_EQ(wait_answer("t").dump(), R"({"id":"t","ok":null})");
    EXPECT_EQ(events("r1"),
              (std::vector<std::string>{stream_event("r1", "chunk", "Done", nullptr),
                                        stream_event("r1", "complete", nullptr, nullptr)}));

    const auto starts = log_of("start");
    ASSERT_EQ(starts.size(), 1U);
    const json& start = starts[0];
    // The process id equals the group id only for the leader of a group. That lets one signal to
    // the group reach the agent and the proxy it starts.
    EXPECT_EQ(start["pgid"], start["pid"]) << "a process group of its own";
    EXPECT_EQ(start["env"]["VELLARIS_MCP_TOKEN"], nullptr) << "the token is the proxy's alone";
    const std::string cwd = start["cwd"];
    const std::string prefix = (m_temporary.path() / "vellaris-Claude Code-").string();
    ASSERT_TRUE(cwd.starts_with(prefix)) << cwd;
    EXPECT_TRUE(is_uuid_text(cwd.substr(prefix.size())));
    EXPECT_EQ(cwd.size(), prefix.size() + 36);

    const std::string config_path = cwd + "/mcp-config.json";
    // Tool names are passed as "mcp__vellaris__" plus the name, joined by commas in the order of
    // the request. The same list goes to --tools and to --allowedTools.
    std::vector<std::string> expected_argv = FIXED;
    for (const char* argument : {"--mcp-config",
                                 config_path.c_str(),
                                 "--tools",
                                 "mcp__vellaris__note_read,mcp__vellaris__search",
                                 "--allowedTools",
                                 "mcp__vellaris__note_read,mcp__vellaris__search",
                                 "--model",
                                 "alpha"}) {
        expected_argv.emplace_back(argument);
    }
    EXPECT_EQ(start["argv"], json(expected_argv));

    const auto files = log_of("file");
    ASSERT_EQ(files.size(), 1U);
    // The number is octal, as in chmod: read and write for the owner and nothing for others,
    // because the file holds the token.
    EXPECT_EQ(files[0]["mode"], 0600);
    const std::string config = files[0]["content"];
    const json parsed = json::parse(config);
    const json& server = parsed["mcpServers"]["vellaris"];
    // Port and token differ from run to run, so they are read from the parsed file and put back
    // into the expected text. All other bytes of the configuration, key order included, are then
    // fixed by the comparison.
    const std::string port = server["args"][1];
    const std::string token = server["env"]["VELLARIS_MCP_TOKEN"];
    EXPECT_TRUE(is_uuid_text(token));
    EXPECT_EQ(config,
              R"({"mcpServers":{"vellaris":{"args":["--vellaris-mcp-proxy",")" + port +
                  R"(",""],"command":")" +
                  std::filesystem::canonical(VELLARIS_INVOKE_PATH).string() +
                  R"(","env":{"VELLARIS_MCP_TOKEN":")" + token + R"("},"type":"stdio"}}})");
    // The proxy lists the tools by their plain names; the prefix appears only in the agent's
    // arguments.
    EXPECT_EQ(log_of("tools").at(0)["names"], json({"note_read", "search"}));

    const auto input = m_stand_in.input_lines();
    // The whole conversation goes to the agent as a single line. In the raw string below, \n is a
    // backslash and an n, the escape JSON uses, so the transcript's line breaks do not split that
    // line.
    ASSERT_EQ(input.size(), 1U);
    const json line = json::parse(input[0]);
    const std::string uuid = line["uuid"];
    EXPECT_TRUE(is_uuid_text(uuid));
    EXPECT_EQ(uuid[14], '4');
    EXPECT_EQ(
        input[0],
        R"({"message":{"content":[{"text":"USER:\nHi\n\nASSISTANT:\nHello","type":"text"}],"role":"user"},"parent_tool_use_id":null,"type":"user","uuid":")" +
            uuid + R"("})");
    EXPECT_FALSE(std::filesystem::exists(cwd));
}

// Two kinds of failure are told apart. A failed result, an API error, a crash or an early exit
// becomes an error event and the command still answers null; output that cannot be read as text
// makes the command itself fail, with no final event.
TEST_F(ClaudeInvoke, TurnsOutputLinesIntoEventsAndEndsWithOneFinalEvent) {
    const struct {
        const char* name;
        // A result's text is sent as a chunk only if no delta came before it. An empty delta is
        // enough to suppress it: after text_delta(""), the "x" of the result appears in no event.
        json steps;
        int exit = 0;
        std::vector<std::string> events;  // as kind:text
        std::string failure = {};         // the command's error, when it fails
    } cases[] = {
        {"a lone result", {result("Done")}, 0, {"chunk:Done", "complete"}},
        {"three deltas, then the result is not sent again",
         {text_delta("A"), text_delta("B"), text_delta("C"), result("ABC")},
         0,
         {"chunk:A", "chunk:B", "chunk:C", "complete"}},
        {"an empty delta counts as streamed",
         {text_delta(""), result("x")},
         0,
         {"chunk:", "complete"}},
        {"a result without text", {result(5)}, 0, {"complete"}},
        {"a failed result",
         {send({{"type", "result"}, {"is_error", true}, {"errors", {"a", 1, "b"}}}), HANG},
         0,
         {"error:a; b"}},
        {"is_error that is not true", {result("ok", "true")}, 0, {"chunk:ok", "complete"}},
        {"an API error stops the agent",
         {text_delta("x"), api_error("Rate limited"), HANG},
         0,
         {"chunk:x", "error:Rate limited"}},
        {"an assistant line without an API error is skipped",
         {send({{"type", "assistant"}, {"is_api_error_message", "true"}}), result("r")},
         0,
         {"chunk:r", "complete"}},
        {"lines of no use are skipped",
         {{{"raw", "not json\n\n[1,2]\n\"text\"\n{\"type\":5}\n{}\r\n"}},
          send({{"type", "stream_event"}, {"event", {{"delta", {{"text", 7}}}}}}),
          send({{"type", "stream_event"}, {"event", {{"delta", "x"}}}}),
          send({{"type", "other"}, {"result", "x"}}),
          send({{"type", "Result"}, {"result", "x"}}),
          result("fine")},
         0,
         {"chunk:fine", "complete"}},
        {"exit 0 without a result",
         {text_delta("x")},
         0,
         {"chunk:x", "error:Claude Code exited before returning a result (exit code: 0)"}},
        {"exit 3 without a result",
         json::array(),
         3,
         {"error:Claude Code exited before returning a result (exit code: 3)"}},
        {"a crash",
         {text_delta("x"), {{"signal", "SIGKILL"}}, HANG},
         0,
         {"chunk:x", "error:Claude Code exited before returning a result (signal: 9 (SIGKILL))"}},
        {"output that is not UTF-8",
         {text_delta("x"), {{"hex", "ff0a"}}, HANG},
         0,
         {"chunk:x"},
         "Failed to read Claude Code output: stream did not contain valid UTF-8"},
    };
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario({{"claude", {{"steps", c.steps}, {"exit", c.exit}}}});
        // All cases share one session, so each turn needs its own request id; otherwise events()
        // would mix in payloads from earlier cases.
        const std::string id = "case" + std::to_string(++turn);
        start_turn(id, request(id, nullptr, ""));
        const ordered_json answer = wait_answer(id);
        if (c.failure.empty()) {
            EXPECT_EQ(answer.value("ok", ordered_json("missing")), nullptr) << answer.dump();
        } else {
            EXPECT_EQ(answer.value("err", ""), c.failure) << answer.dump();
        }
        std::vector<std::string> expected;
        for (const std::string& event : c.events) {
            // Splits at the first colon, so later ones stay in the text: "error:... (exit code:
            // 0)" keeps its second colon. "complete" has none and gives null, while "chunk:" gives
            // an empty string, which is a different payload.
            const auto colon = event.find(':');
            const std::string kind = event.substr(0, colon);
            const json text =
                colon == std::string::npos ? json(nullptr) : json(event.substr(colon + 1));
            expected.push_back(kind == "error" ? stream_event(id, "error", nullptr, text)
                                               : stream_event(id, kind.c_str(), text, nullptr));
        }
        // Comparing the full list also proves that nothing followed the final event.
        EXPECT_EQ(events(id), expected);
        // Checked after each turn, so that a leftover is reported under the case that caused it.
        EXPECT_TRUE(gone());
        EXPECT_TRUE(scratch_empty());
    }
    // Without tools the tool list is empty, and an empty model is not passed.
    std::vector<std::string> expected_argv = FIXED;
    expected_argv.insert(expected_argv.end(), {"--tools", ""});
    for (const auto& start : log_of("start")) {
        EXPECT_EQ(start["argv"], json(expected_argv));
    }
}

TEST_F(ClaudeInvoke, RelaysAToolCallThroughTheProxyWithoutTheTokenOnAnyCommandLine) {
    m_stand_in.set_scenario(
        {{"logArgFiles", {"--mcp-config"}},
         {"claude",
          {{"steps",
            {{{"callTool", {{"name", "note_read"}, {"arguments", {{"path", "a.md"}}}}}},
             result("not sent again")}}}}});
    start_turn("t", request("r1", json::array({tool("note_read")}), nullptr));
    const auto call = session().wait_for(
        [](const ordered_json& line) {
            return line.value("event", "") == "vellaris://claude-code-ai-tool-call";
        },
        0,
        GENEROUS);
    ASSERT_TRUE(call);
    // The callId in this payload links the submitted result to the waiting call.
    const ordered_json payload = session().lines()[*call]["payload"];
    EXPECT_EQ(payload["requestId"], "r1");
    EXPECT_EQ(payload["tool"], "note_read");
    EXPECT_EQ(payload["arguments"].dump(), R"({"path":"a.md"})");

    // While the proxy runs: the token is in no process's command line.
    const std::string token = json::parse(
        log_of("file").at(0)["content"].get<std::string>())["mcpServers"]["vellaris"]["env"]
                                                           ["VELLARIS_MCP_TOKEN"];
    // Makes sure a complete token is being searched for; a wrong or shortened value could be
    // absent from the command lines and prove nothing.
    ASSERT_EQ(token.size(), 36U);
    int command_lines = 0;
    for (const auto& [process, text] : testing::command_lines()) {
        command_lines += text.empty() ? 0 : 1;
        EXPECT_EQ(text.find(token), std::string::npos) << process;
    }
    // Guards against a pass on an empty listing: at least three readable command lines must have
    // been searched.
    EXPECT_GT(command_lines, 2);

    const ordered_json submitted = session().call(
        "cli_mcp_submit_tool_result",
        {{"request",
          {{"callId", payload["callId"]}, {"result", {{"text", "the note"}, {"success", true}}}}}});
    EXPECT_EQ(submitted.value("ok", ordered_json("missing")), nullptr) << submitted.dump();
    EXPECT_EQ(wait_answer("t").value("ok", ordered_json("missing")), nullptr);
    // The chunk is the tool's own text. The scenario's closing result, "not sent again", shows up
    // in no event because a chunk had already been streamed.
    EXPECT_EQ(events("r1"),
              (std::vector<std::string>{stream_event("r1", "chunk", "the note", nullptr),
                                        stream_event("r1", "complete", nullptr, nullptr)}));
    EXPECT_EQ(log_of("toolResult").at(0)["result"]["content"][0]["text"], "the note");
}

/// Every file below `folder`, as (path, bytes).
std::vector<std::pair<std::string, std::string>> files_below(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path(), std::ios::binary);
            out.emplace_back(entry.path().string(),
                             std::string{std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>()});
        }
    }
    return out;
}

/// The proxy launch in the --mcp-config file the stand-in logged.
json proxy_server(const json& logged_file) {
    return json::parse(logged_file["content"].get<std::string>())["mcpServers"]["vellaris"];
}

TEST_F(ClaudeInvoke, TheTokenIsInNoAnswerEventDiagnosticOrDataFile) {
    m_stand_in.set_scenario(
        {{"logArgFiles", {"--mcp-config"}},
         {"claude",
          {{"steps",
            {{{"callTool", {{"name", "note_read"}, {"arguments", {{"path", "a.md"}}}}}},
             {{"callTool", {{"name", "note_read"}, {"arguments", {{"path", "b.md"}}}}}},
             result("done")}}}}});
    const auto diagnostics = m_data.path() / "diagnostics.log";
    // Set before the first call to session(), which would otherwise start one without the
    // diagnostics option. The diagnostics file lies in the data folder and so falls under the file
    // search at the end.
    m_session = std::make_unique<StdioSession>(
        std::vector<std::string>{
            "--data-dir", m_data.path().string(), "--diagnostics-out", diagnostics.string()},
        StdioLaunch{.set = environment()});
    start_turn("t", request("r1", json::array({tool("note_read")}), nullptr));
    // One call answered, one refused, and a late answer to the first.
    std::vector<ordered_json> calls;
    for (const char* text : {"the note", "no such note"}) {
        const auto call = session().wait_for(
            [](const ordered_json& line) {
                return line.value("event", "") == "vellaris://claude-code-ai-tool-call";
            },
            calls.empty() ? 0 : session().line_count(),
            GENEROUS);
        ASSERT_TRUE(call);
        calls.push_back(session().lines()[*call]["payload"]);
        // The call is already in the list when the size is read: 1 for the first, which succeeds,
        // and 2 for the second, which is reported as a failure. Both outcomes are covered because
        // they may be written out differently.
        EXPECT_EQ(session()
                      .call("cli_mcp_submit_tool_result",
                            {{"request",
                              {{"callId", calls.back()["callId"]},
                               {"result", {{"text", text}, {"success", calls.size() == 1}}}}}})
                      .value("ok", ordered_json("missing")),
                  nullptr);
    }
    EXPECT_EQ(wait_answer("t").value("ok", ordered_json("missing")), nullptr);
    // The first call was answered long ago, so its id is no longer waiting. This brings one more
    // error text into the output that is searched.
    EXPECT_EQ(session()
                  .call("cli_mcp_submit_tool_result",
                        {{"request",
                          {{"callId", calls[0]["callId"]},
                           {"result", {{"text", "late"}, {"success", true}}}}}})
                  .value("err", ""),
              "CLI tool call is no longer pending");
    // The application must have ended before its output, diagnostics and data files are searched;
    // anything written later would be missed.
    EXPECT_EQ(session().finish(), 0);

    const std::string token = proxy_server(log_of("file").at(0))["env"]["VELLARIS_MCP_TOKEN"];
    ASSERT_EQ(token.size(), 36U);
    for (const auto& line : session().lines()) {
        EXPECT_EQ(line.dump().find(token), std::string::npos) << line.dump();
    }
    EXPECT_EQ(session().error_output().find(token), std::string::npos);
    // Without this check a missing diagnostics file would go unnoticed, as the loop below looks
    // only at files that exist.
    ASSERT_TRUE(std::filesystem::exists(diagnostics));
    const auto stored = files_below(m_data.path());
    for (const auto& [path, bytes] : stored) {
        EXPECT_EQ(bytes.find(token), std::string::npos) << path;
    }
}

TEST_F(ClaudeInvoke, AfterAKillTheLeftConfigurationStaysPrivateAndItsTokenOpensNothing) {
    m_stand_in.set_scenario(
        {{"logArgFiles", {"--mcp-config"}},
         {"claude",
          {{"steps",
            {{{"callTool", {{"name", "note_read"}, {"arguments", {{"path", "a.md"}}}}}},
             result("never")}}}}});
    start_turn("t", request("r1", json::array({tool("note_read")}), nullptr));
    // Waiting for the tool call ensures that the proxy is connected and the configuration file in
    // use at the moment of the kill.
    ASSERT_TRUE(session().wait_for(
        [](const ordered_json& line) {
            return line.value("event", "") == "vellaris://claude-code-ai-tool-call";
        },
        0,
        GENEROUS));
    // Taken from the log before the kill; the log holds the file's text and the agent's working
    // folder, so neither has to be guessed afterwards.
    const json server = proxy_server(log_of("file").at(0));
    const std::filesystem::path folder = log_of("start").at(0)["cwd"].get<std::string>();

    // SIGKILL cannot be caught, so no destructor or handler gets the chance to remove the scratch
    // folder.
    ASSERT_EQ(::kill(session().pid(), SIGKILL), 0);
    (void)session().finish();
    // Nothing ran to remove the folder: it keeps its modes.
    struct stat folder_stat = {};
    struct stat file_stat = {};
    ASSERT_EQ(::stat(folder.c_str(), &folder_stat), 0);
    ASSERT_EQ(::stat((folder / MCP_CONFIG_FILE).c_str(), &file_stat), 0);
    EXPECT_EQ(folder_stat.st_mode & 07777, 0700U);
    EXPECT_EQ(file_stat.st_mode & 07777, 0600U);

    // The bridge that knew the token went with the application: a proxy
    // started from the left configuration gets no tool list.
    platform::ChildEnvironment token;
    // The token reaches the proxy through its environment, the same way the configuration would
    // pass it.
    token.set.emplace_back("VELLARIS_MCP_TOKEN", server["env"]["VELLARIS_MCP_TOKEN"]);
    testing::ProxyProcess proxy(
        VELLARIS_EXE_PATH, server["args"].get<std::vector<std::string>>(), token);
    const auto ending = proxy.finish();
    EXPECT_EQ(ending.status.code, 0);
    // Two beginnings are accepted, since the attempt may fail at connecting or only at reading the
    // tool list. The exit code is 0 in both cases, so the failure shows in the text alone.
    EXPECT_TRUE(ending.err.starts_with("Failed to connect Vellaris MCP proxy: ") ||
                ending.err.starts_with("Failed to parse Vellaris MCP tools: "))
        << ending.err;
    EXPECT_TRUE(ending.out.empty());

    // The agent loses its proxy and ends; the folder is this test's to remove.
    EXPECT_TRUE(gone());
    // Done after the processes have ended, and needed because TearDown expects an empty temporary
    // folder.
    std::filesystem::remove_all(folder);
}

TEST_F(ClaudeInvoke, ACancelStopsTheTurnSilentlyAndSoon) {
    m_stand_in.set_scenario({{"claude", {{"steps", {text_delta("A"), HANG}}}}});
    start_turn("t", request("rc"));
    // The cancel is sent after the first chunk, when the turn is certainly running; sent sooner it
    // could be taken as a cancel ahead of the turn, which the next test covers.
    ASSERT_TRUE(session().wait_for(
        [](const ordered_json& line) {
            return line.value("event", "") == "vellaris://claude-code-ai";
        },
        0,
        GENEROUS));
    const auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_EQ(session()
                      .call("claude_code_cancel_message", {{"requestId", "rc"}})
                      .dump()
                      .find(R"("ok":null)") != std::string::npos,
              true);
    EXPECT_EQ(wait_answer("t").value("ok", ordered_json("missing")), nullptr);
    // A 200 ms slice, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
    // The chunk sent before the cancel is the whole record: a cancelled turn gives neither a
    // completion nor an error event, and its command answers null like a successful one.
    EXPECT_EQ(events("rc"), std::vector<std::string>{stream_event("rc", "chunk", "A", nullptr)});
}

TEST_F(ClaudeInvoke, AnEarlierCancelStopsTheNextTurnWithThatIdOnce) {
    m_stand_in.set_scenario({{"claude", {{"steps", {result("Done")}}}}});
    // No turn with this id exists yet, so the cancel is kept until one arrives. The first turn
    // uses it up and sends nothing; the second runs normally and sends its chunk and its
    // completion.
    EXPECT_EQ(session().call("claude_code_cancel_message", {{"requestId", "rx"}})["ok"], nullptr);
    start_turn("first", request("rx"));
    EXPECT_EQ(wait_answer("first").value("ok", ordered_json("missing")), nullptr);
    EXPECT_TRUE(events("rx").empty());
    start_turn("second", request("rx"));
    EXPECT_EQ(wait_answer("second").value("ok", ordered_json("missing")), nullptr);
    EXPECT_EQ(events("rx").size(), 2U);
}

TEST_F(ClaudeInvoke, TwoTurnsAtOnceRunOneAfterTheOther) {
    // The sleep in the middle keeps the first turn busy while the second request comes in; without
    // it the turns might not overlap even if nothing held them apart.
    m_stand_in.set_scenario(
        {{"claude", {{"steps", {text_delta("x"), {{"sleep", 300}}, result("r")}}}}});
    start_turn("a", request("ra"));
    start_turn("b", request("rb"));
    EXPECT_EQ(wait_answer("a").value("ok", ordered_json("missing")), nullptr);
    EXPECT_EQ(wait_answer("b").value("ok", ordered_json("missing")), nullptr);
    const auto scratch = log_of("scratch");
    ASSERT_EQ(scratch.size(), 2U);
    for (const auto& entry : scratch) {
        // The one entry is the turn's own folder. A second would mean that two turns were running
        // together or that the earlier one had not yet cleaned up.
        EXPECT_EQ(entry["siblings"].size(), 1U)
            << "another turn's folder was still there: " << entry.dump();
    }
    // One chunk and one completion for each turn: "x" was streamed, so the result "r" is not sent.
    EXPECT_EQ(events("ra").size(), 2U);
    EXPECT_EQ(events("rb").size(), 2U);
}

TEST_F(ClaudeInvoke, RefusesWhatCannotStartWithoutAnEvent) {
    TempDir empty;
    const struct {
        const char* name;
        // Laid over the fixture's environment, so a row names just the variables that make its
        // start impossible.
        std::map<std::string, std::string> set;
        ordered_json args;
        std::string error;
    } cases[] = {
        {"no Claude Code anywhere",
         {{"PATH", empty.path().string()}, {"HOME", empty.path().string()}},
         request("r"),
         "Claude Code CLI was not found"},
        {"no temporary folder",
         {{"TMPDIR", (m_temporary.path() / "missing").string()}},
         request("r"),
         "Failed to isolate Claude Code: No such file or directory (os error 2)"},
        {"no messages",
         {},
         ordered_json::parse(R"({"request":{"requestId":"r"}})"),
         "invalid args `request` for command `claude_code_send_message`: missing field `messages`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = environment();
        for (const auto& [name, value] : c.set) {
            set[name] = value;
        }
        // A process gets its environment when it starts, so each row needs a session of its own.
        // The three unset variables would otherwise add search folders from the machine running
        // the test.
        StdioSession session(
            {"--data-dir", m_data.path().string()},
            StdioLaunch{.set = set, .unset = {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}});
        const ordered_json answer = session.call("claude_code_send_message", c.args);
        EXPECT_EQ(answer.value("err", ""), c.error) << answer.dump();
        EXPECT_EQ(session.finish(), 0);
        for (const auto& line : session.lines()) {
            EXPECT_FALSE(line.contains("event")) << line.dump();
        }
    }
    // Covers all rows together: none of the refusals got as far as starting the agent.
    EXPECT_TRUE(log_of("start").empty());
}

/// Records the events of an in-process back end.
class ClaudeInProcess : public ClaudeTurns {
protected:
    void SetUp() override {
        // The back end shares this process, so a write to an agent that has gone would end the
        // whole test run instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        for (const auto& [name, value] : environment()) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the back end starts threads
            const char* before = std::getenv(name.c_str());
            // The old value is saved before it is replaced, with an empty optional for a variable
            // that was not set, so TearDown can tell whether to restore or to remove it.
            m_restore[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
            ::setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        }
        // Built last, after the environment is in place. It gets a pointer to m_events, which is
        // declared before m_app and therefore destroyed after it.
        m_app = std::make_unique<testing::InProcessApp>(m_data.path(), &m_events);
    }
    void TearDown() override {
        // The back end goes first, so that it no longer runs while the environment is being
        // changed back.
        m_app.reset();
        for (const auto& [name, value] : m_restore) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
            } else {
                ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
            }
        }
        EXPECT_TRUE(gone()) << "a Claude Code process was left";
        EXPECT_TRUE(scratch_empty()) << "a scratch folder was left";
    }

    // Starts from the default limits and replaces the turn's alone. It has to be called before the
    // turn it is meant for, and stays in force for later turns of the same test.
    void shorten_turn(std::chrono::milliseconds turn) {
        AgentTimeLimits limits;
        limits.cli_turn = turn;
        m_app->app().states.get<AgentState>()->set_limits(limits);
    }

    std::vector<std::string> events() {
        // The recorder is filled by the back end and guarded by its mutex, so the list is copied
        // into strings while the lock is held.
        std::lock_guard lock(m_events.mutex);
        std::vector<std::string> out;
        for (const auto& event : m_events.events) {
            out.push_back(event.name + " " + event.payload);
        }
        return out;
    }

    testing::RecordingEvents m_events;
    std::map<std::string, std::optional<std::string>> m_restore;
    std::unique_ptr<testing::InProcessApp> m_app;
};

TEST_F(ClaudeInProcess, ASilentAgentTimesOutWithOneErrorEvent) {
    shorten_turn(1500ms);
    m_stand_in.set_scenario({{"claude", {{"steps", {HANG}}}}});
    // A timeout counts as an answered turn: the command returns null and the reason travels in the
    // error event.
    EXPECT_EQ(m_app->call_text("claude_code_send_message", request("r1").dump()), "null");
    EXPECT_EQ(events(),
              std::vector<std::string>{
                  "vellaris://claude-code-ai " +
                  stream_event("r1", "error", nullptr, "Timed out waiting for Claude Code")});
}

TEST_F(ClaudeInProcess, AnAgentThatNeverReadsItsInputCannotHoldTheTurn) {
    shorten_turn(1500ms);
    m_stand_in.set_scenario({{"claude", {{"readInput", false}, {"steps", {HANG}}}}});
    ordered_json args = request("r1");
    // 4 << 20 is 4 MiB, far more than a pipe holds by default. With nobody reading, the write
    // stalls partway and has to be ended by the turn's limit.
    args["request"]["messages"][0]["content"] = std::string(std::size_t{4} << 20, 'x');
    EXPECT_EQ(m_app->call_text("claude_code_send_message", args.dump()),
              "error: Failed to write Claude Code input: timed out");
    // The prompt was not delivered in full, so the command fails and there is no error event,
    // unlike the silent agent above.
    EXPECT_TRUE(events().empty());
    // The lock was released: the next turn runs.
    m_stand_in.set_scenario({{"claude", {{"steps", {result("Done")}}}}});
    EXPECT_EQ(m_app->call_text("claude_code_send_message", request("r2").dump()), "null");
    EXPECT_EQ(events().size(), 2U);
}

TEST_F(ClaudeInProcess, AnOverlongLineIsAReadFailure) {
    m_stand_in.set_scenario(
        {{"claude", {{"steps", {{{"fill", (std::size_t{64} << 20) + 1}}, HANG}}}}});
    EXPECT_EQ(m_app->call_text("claude_code_send_message", request("r1").dump()),
              "error: Failed to read Claude Code output: line exceeds 64 MiB");
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace vellaris::ai::claude
