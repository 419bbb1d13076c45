/*
 * Runs the proxy executable as a child process and checks what it prints, how it exits and what it
 * sends to its bridge. The first tests play the bridge themselves, with a listener served on
 * another thread. The fixture tests use a real bridge inside this process, whose tool calls show
 * up as recorded events and are answered through an application command. Requests enter on the
 * proxy's standard input, cross a socket to the bridge, and come back as answers on its standard
 * output. Where a test serves the socket itself, the proxy must finish first, because the serving
 * task ends only with the connection.
 */
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agents/bridge_sockets.hpp"
#include "ai/mcp/bridge.hpp"
#include "lib/uuid_text.hpp"
#include "support/recording_events.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai::mcp {
namespace {

using testing::GENEROUS;
using testing::LineSocket;
using testing::ProxyProcess;
using testing::RecordingEvents;
using testing::TempDir;
using testing::TestListener;
using testing::wait_until;
using namespace std::chrono_literals;

// The keys stand in the order name, description, inputSchema here, while the proxy's tools/list
// answer has them sorted, so the expected output is not a copy of this text.
constexpr const char* TOOL_LIST =
    R"([{"name":"t1","description":"d","inputSchema":{"type":"object","properties":{}}}])";

/// What a test bridge saw of one proxy: its hello and its call lines.
struct Seen {
    std::string hello;
    std::vector<std::string> calls;
};

/// Serves one proxy on `listener` like a bridge: the tool list after the
/// hello, then "ok" to every call.
std::future<Seen> serve_one(const TestListener& listener, std::string tool_list = TOOL_LIST) {
    // The task borrows the listener but owns the tool list. Callers declare the listener before
    // the future: a future from std::async waits for its task when destroyed, so the listener is
    // still alive until the task is done.
    return std::async(std::launch::async, [&listener, tool_list = std::move(tool_list)] {
        Seen seen;
        LineSocket socket = listener.accept();
        seen.hello = socket.read_text();
        if (tool_list.empty()) {
            return seen;  // closes after the hello
        }
        socket.send(tool_list + "\n");
        for (;;) {
            ai::LineRead line = socket.read();
            if (line.status != ai::LineStatus::Line) {
                // Any status but a line ends the task, so the proxy's disconnect is its normal way
                // out, and the calls gathered so far are returned.
                return seen;
            }
            seen.calls.push_back(line.line);
            // The reply carries no callId. It answers the line just read, so order alone ties the
            // two together.
            socket.send(R"({"text":"ok","success":true})"
                        "\n");
        }
    });
}

// Sixteen lines, of which five get no answer: the notification, which has no id, the blank line,
// the text that is not JSON, and the two JSON values that are not objects. An id of null counts as
// present and is answered. The last request has no line feed, so the end of the input has to
// complete it.
const std::string TRANSCRIPT_INPUT =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"
    "\r\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    "\n"
    "not json\n"
    "[1]\n"
    "42\n"
    R"({"jsonrpc":"2.0","id":"a","method":"ping"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})"
    "\n"
    R"({"id":null,"method":"ping"})"
    "\n"
    R"({"id":{"k":[1,{"b":1,"a":2}]},"method":"Ping"})"
    "\n"
    R"({"id":3.5})"
    "\n"
    R"({"id":true,"method":7})"
    "\n"
    R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"
    "\n"
    R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})"
    "\n"
    R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"t1","arguments":null}})"
    "\n"
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":9,"arguments":{"z":1,"a":{"d":0,"c":1}}}})";

// Ids come back with their own type, be it 3.5, true or an object, and keys are sorted at every
// level, so {"b":1,"a":2} returns as {"a":2,"b":1}. "Ping" is not "ping", and a missing or
// non-text method is answered like an unknown one. The version in the first answer is fixed,
// whatever the client asked for.
const std::vector<std::string> TRANSCRIPT_OUTPUT = {
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vellaris","version":"1.0.0"}}})",
    R"({"id":"a","jsonrpc":"2.0","result":{}})",
    R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})",
    R"({"id":null,"jsonrpc":"2.0","result":{}})",
    R"({"error":{"code":-32601,"message":"Method not found"},"id":{"k":[1,{"a":2,"b":1}]},"jsonrpc":"2.0"})",
    R"({"error":{"code":-32601,"message":"Method not found"},"id":3.5,"jsonrpc":"2.0"})",
    R"({"error":{"code":-32601,"message":"Method not found"},"id":true,"jsonrpc":"2.0"})",
    R"({"id":4,"jsonrpc":"2.0","result":{"tools":[{"description":"d","inputSchema":{"properties":{},"type":"object"},"name":"t1"}]}})",
    R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})",
    R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})",
    R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})",
};

/// A call line with its random id replaced by "<v4>" once it checks out.
std::string with_call_id_checked(const std::string& line) {
    const auto parsed = json::parse(line);
    const std::string id = parsed.at("callId").get<std::string>();
    // The length of 36 rules out forms without dashes, index 14 is the version digit after the
    // groups of 8 and 4 and two dashes, and the last check allows lower-case hex only.
    EXPECT_TRUE(is_uuid_text(id) && id.size() == 36 && id[14] == '4' &&
                id.find_first_of("ABCDEF") == std::string::npos)
        << id;
    std::string out = line;
    // Only the id is replaced. The rest stays as it was sent, so the comparison also covers key
    // order and spacing, which a parsed copy would hide.
    out.replace(out.find(id), id.size(), "<v4>");
    return out;
}

struct Entry {
    const char* name;
    std::string program;
    // When true, the token travels in TOKEN_VARIABLE and the token argument is passed as an empty
    // string, keeping its place. When false, the argument holds the token and the variable is not
    // set here.
    bool token_in_environment;
};

TEST(McpProxy, ServesTheTranscriptInBothExecutablesWithEitherTokenForm) {
    const Entry entries[] = {
        {"vellaris, token argument", VELLARIS_EXE_PATH, false},
        {"vellaris, token in the environment", VELLARIS_EXE_PATH, true},
        {"vellaris-invoke, token in the environment", VELLARIS_INVOKE_PATH, true},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        TestListener listener;
        auto seen = serve_one(listener);
        platform::ChildEnvironment environment;
        if (entry.token_in_environment) {
            environment.set.emplace_back(std::string(TOKEN_VARIABLE), "TOK");
        }
        ProxyProcess proxy(entry.program,
                           {"--vellaris-mcp-proxy",
                            std::to_string(listener.port()),
                            entry.token_in_environment ? "" : "TOK"},
                           environment);
        ASSERT_TRUE(proxy.write(TRANSCRIPT_INPUT));
        // The last request is complete only at the end of the input, so the full output can be
        // compared only after this.
        const auto ending = proxy.finish();
        EXPECT_EQ(ending.status.code, 0);
        EXPECT_EQ(ending.err, "");
        EXPECT_EQ(ending.out, TRANSCRIPT_OUTPUT);
        // Taken after the proxy has ended: the serving task waits for more calls while the
        // connection is open, so an earlier get would block.
        const Seen bridge_side = seen.get();
        EXPECT_EQ(bridge_side.hello, R"({"token":"TOK"})");
        // An assertion that stops the test, because the lines below index into the calls.
        ASSERT_EQ(bridge_side.calls.size(), 3U);
        // The three calls show how parameters are filled in: with none, the tool is "" and the
        // arguments are {}; an explicit null stays null; a name that is a number, 9, becomes "",
        // and nested argument keys arrive sorted.
        EXPECT_EQ(with_call_id_checked(bridge_side.calls[0]),
                  R"({"callId":"<v4>","tool":"","arguments":{}})");
        EXPECT_EQ(with_call_id_checked(bridge_side.calls[1]),
                  R"({"callId":"<v4>","tool":"t1","arguments":null})");
        EXPECT_EQ(with_call_id_checked(bridge_side.calls[2]),
                  R"({"callId":"<v4>","tool":"","arguments":{"a":{"c":1,"d":0},"z":1}})");
    }
}

/// The proxy's ending when its bridge or its streams fail.
struct Failure {
    const char* name;
    std::string tool_list;  // empty: the bridge closes after the hello
    std::string input;
    // Matched as the start of standard error, so detail that follows it, such as a parser's own
    // wording, may vary.
    std::string error;
};

TEST(McpProxy, EndsWithItsErrorTextAndStatusZero) {
    const Failure failures[] = {
        {"closed after the hello", "", "", "Failed to parse Vellaris MCP tools: "},
        {"not a tool list", R"({"name":"t1"})", "", "Failed to parse Vellaris MCP tools: "},
        {"a tool without its schema",
         R"([{"name":"t1","description":"d"}])",
         "",
         "Failed to parse Vellaris MCP tools: missing field `inputSchema`"},
        {"invalid UTF-8 input",
         TOOL_LIST,
         "{\"id\":1,\"method\":\"ping\"}\n\xff\n",
         "Failed to read MCP request: stream did not contain valid UTF-8"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        TestListener listener;
        auto seen = serve_one(listener, failure.tool_list);
        ProxyProcess proxy(VELLARIS_EXE_PATH,
                           {"--vellaris-mcp-proxy", std::to_string(listener.port()), "TOK"});
        // The result is not checked: in the cases that fail at start the proxy may already have
        // ended, and only its ending is judged.
        proxy.write(failure.input);
        const auto ending = proxy.finish();
        EXPECT_EQ(ending.status.code, 0);
        EXPECT_TRUE(ending.err.starts_with(failure.error)) << ending.err;
        EXPECT_TRUE(ending.err.ends_with("\n"));
        // Together with the check above, this means the error is one single line.
        EXPECT_EQ(std::count(ending.err.begin(), ending.err.end(), '\n'), 1);
        // Waits for the serving task and rethrows anything it threw, which would otherwise go
        // unnoticed.
        seen.get();
    }
}

TEST(McpProxy, ANobodyPortIsAConnectFailure) {
    std::uint16_t port = 0;
    {
        // Destroyed at the end of this block, so the port number is a real one that no longer has
        // a listener behind it.
        const TestListener closed;
        port = closed.port();
    }
    const auto ran = testing::run_process(
        {VELLARIS_EXE_PATH, "--vellaris-mcp-proxy", std::to_string(port), "T"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.starts_with("Failed to connect Vellaris MCP proxy: ")) << ran.err;
}

TEST(McpProxy, AClosedStandardOutputIsAWriteFailureNotASignal) {
    TestListener listener;
    auto seen = serve_one(listener);
    ProxyProcess proxy(VELLARIS_EXE_PATH,
                       {"--vellaris-mcp-proxy", std::to_string(listener.port()), "TOK"});
    // Closed before the request goes in, so the answer has nowhere to go. By default the write
    // would raise SIGPIPE and kill the proxy; an exit code and no signal show that it got an error
    // instead and reported it.
    proxy.close_output();
    proxy.write(R"({"id":1,"method":"ping"})"
                "\n");
    const auto ending = proxy.finish();
    EXPECT_EQ(ending.status.signal, std::nullopt);
    EXPECT_EQ(ending.status.code, 0);
    EXPECT_TRUE(ending.err.starts_with("Failed to write MCP response: ")) << ending.err;
    seen.get();
}

TEST(McpProxy, ALineOverTheCapEndsTheProxy) {
    TestListener listener;
    auto seen = serve_one(listener);
    ProxyProcess proxy(VELLARIS_EXE_PATH,
                       {"--vellaris-mcp-proxy", std::to_string(listener.port()), "TOK"});
    // Written from a thread of its own: the proxy stops reading at the cap.
    auto writer = std::async(std::launch::async, [&proxy] {
        const std::string chunk(1 << 20, 'x');
        // 65 chunks of 1 MiB without a line feed make one line that is 1 MiB over the cap of 64
        // MiB. The loop also ends as soon as a write fails.
        for (int i = 0; i < 65 && proxy.write(chunk); ++i) {
        }
    });
    // Waiting here keeps the writer thread and finish from using the proxy at the same time.
    writer.get();
    const auto ending = proxy.finish();
    EXPECT_EQ(ending.status.code, 0);
    EXPECT_EQ(ending.err, "Failed to read MCP request: line exceeds 64 MiB\n");
    seen.get();
}

/// The whole route: a real proxy process against a bridge in this process.
class ProxyToBridge : public ::testing::Test {
protected:
    // The bridges run in this process, so a write to a proxy that has gone would end the whole
    // test program by default. Ignored, the signal becomes an ordinary write error.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
    // Bridges still waiting for a proxy end at once, as at application stop.
    void TearDown() override { agents().stop_all(); }

    AgentState& agents() { return *m_app.app().states.get<AgentState>(); }

    ProxyProcess start_proxy(const ProxyLaunch& launch) {
        platform::ChildEnvironment environment;
        for (const auto& [name, value] : launch.environment) {
            environment.set.emplace_back(name, value);
        }
        // The launch names this test program; the route's proxy is the application.
        return ProxyProcess(VELLARIS_EXE_PATH, launch.arguments, environment);
    }

    std::size_t event_count() {
        // Events can arrive from other threads, hence the lock. It is released on return, so tests
        // poll this count and then read a payload by its index.
        std::lock_guard lock(m_events.mutex);
        return m_events.events.size();
    }
    json event_payload(std::size_t index) {
        std::lock_guard lock(m_events.mutex);
        // An index past the end throws, so wait until event_count has reached it.
        return json::parse(m_events.events.at(index).payload);
    }

    // The order of these members matters: the application uses the directory and the event
    // recorder, so it is built after them and destroyed before them.
    TempDir m_data;
    RecordingEvents m_events;
    testing::InProcessApp m_app{m_data.path(), &m_events};
};

// Looks for the text anywhere in a line, so a token inside a longer argument is found too.
bool any_command_line_holds(const std::string& text) {
    for (const auto& [process, line] : testing::command_lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(ProxyToBridge, CallsTravelBothWaysAndTheTokenIsOnNoCommandLine) {
    const std::vector<CliMcpToolSpec> tools = {
        {"t1", "d", json::parse(R"({"type":"object","properties":{}})")}};
    auto launch = start_tool_bridge(agents(), m_app.app(), "r1", tools, "opencode");
    ASSERT_TRUE(launch);
    ProxyProcess proxy = start_proxy(*launch);
    ASSERT_TRUE(proxy.write(R"({"id":1,"method":"tools/list"})"
                            "\n"));
    EXPECT_EQ(
        proxy.read_line(),
        R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":"d","inputSchema":{"properties":{},"type":"object"},"name":"t1"}]}})");
    ASSERT_TRUE(proxy.write(
        R"({"id":2,"method":"tools/call","params":{"name":"t1","arguments":{"q":"x","a":[]}}})"
        "\n"));
    // The event means the call is now waiting in the bridge, and it carries the callId needed to
    // answer it.
    ASSERT_TRUE(wait_until([this] { return event_count() == 1; }, GENEROUS));
    const json event = event_payload(0);
    EXPECT_EQ(event.at("requestId"), "r1");
    EXPECT_EQ(event.at("tool"), "t1");
    // The arguments were sent as q, then a. The parsed object dumps its keys sorted, so the
    // expected text has a first.
    EXPECT_EQ(event.at("arguments").dump(), R"({"a":[],"q":"x"})");
    {
        std::lock_guard lock(m_events.mutex);
        EXPECT_EQ(m_events.events[0].name, "vellaris://opencode-ai-tool-call");
    }
    const std::string& token = launch->environment.at(std::string(TOKEN_VARIABLE));
    // Checked while the proxy is still running, since its command line disappears with the
    // process.
    EXPECT_FALSE(any_command_line_holds(token));

    // This releases the waiting call: the callId selects it, and "found" becomes the content text
    // of the proxy's next answer. The command's own answer is "null" when the result was accepted.
    EXPECT_EQ(m_app.call_text("cli_mcp_submit_tool_result",
                              ordered_json{{"request",
                                            {{"callId", event.at("callId")},
                                             {"result", {{"text", "found"}, {"success", true}}}}}}
                                  .dump()),
              "null");
    EXPECT_EQ(
        proxy.read_line(),
        R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"found","type":"text"}],"isError":false}})");
    const auto ending = proxy.finish();
    EXPECT_EQ(ending.status.code, 0);
    EXPECT_EQ(ending.err, "");
}

TEST_F(ProxyToBridge, AnotherUserReadsTheProxysCommandLineButNotItsToken) {
    auto launch = start_tool_bridge(agents(), m_app.app(), "r1", {}, "opencode");
    ASSERT_TRUE(launch);
    const std::string& token = launch->environment.at(std::string(TOKEN_VARIABLE));
    ProxyProcess proxy = start_proxy(*launch);
    // An answer means the proxy has read its token and proved it.
    ASSERT_TRUE(proxy.write(R"({"id":1,"method":"tools/list"})"
                            "\n"));
    ASSERT_EQ(proxy.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{"tools":[]}})");

    // These paths exist only while the proxy lives, so finish has to come after all the reads
    // below.
    const std::string proc = "/proc/" + std::to_string(proxy.pid());
    // The owner still finds the token in the environment the proxy started with:
    // what keeps it from others is the kernel's check on that file alone.
    const auto own = testing::run_process({"/usr/bin/cat", proc + "/environ"});
    ASSERT_EQ(own.status, 0);
    // Stops the test if the token is not there, as the later checks that it cannot be found would
    // then prove nothing.
    ASSERT_NE(own.out.find(token), std::string::npos);

    // The command line is readable by everyone, so this read has to succeed. It also shows that
    // the unprivileged run can reach the process, so the refusal below comes from the environment
    // file itself.
    const auto command_line =
        testing::run_process_unprivileged({"/usr/bin/cat", proc + "/cmdline"});
    EXPECT_EQ(command_line.status, 0) << command_line.err;
    EXPECT_NE(command_line.out.find("--vellaris-mcp-proxy"), std::string::npos);
    EXPECT_EQ(command_line.out.find(token), std::string::npos);
    const auto environment = testing::run_process_unprivileged({"/usr/bin/cat", proc + "/environ"});
    EXPECT_NE(environment.status, 0);
    // The exit status alone would not do, because a missing file fails as well. The text pins the
    // failure to permissions.
    EXPECT_NE(environment.err.find("Permission denied"), std::string::npos) << environment.err;
    EXPECT_EQ(environment.out.find(token), std::string::npos);

    const auto ending = proxy.finish();
    EXPECT_EQ(ending.status.code, 0);
    EXPECT_EQ(ending.err, "");
}

TEST_F(ProxyToBridge, AWrongTokenEndsTheProxyAtStart) {
    auto launch = start_tool_bridge(agents(), m_app.app(), "r1", {}, "claude-code");
    ASSERT_TRUE(launch);
    // A fresh UUID has the right form but is not this bridge's token, so the refusal depends on
    // its value. No request is needed: the proxy ends while reading the tool list, with the same
    // text as when a bridge closes after the hello.
    launch->environment[std::string(TOKEN_VARIABLE)] = new_uuid_v4();
    ProxyProcess proxy = start_proxy(*launch);
    const auto ending = proxy.finish();
    EXPECT_EQ(ending.status.code, 0);
    EXPECT_TRUE(ending.err.starts_with("Failed to parse Vellaris MCP tools: ")) << ending.err;
}

TEST_F(ProxyToBridge, ABridgeThatStopsMidCallEndsTheProxyWithTheReadText) {
    auto launch = start_tool_bridge(agents(), m_app.app(), "r1", {}, "claude-code");
    ASSERT_TRUE(launch);
    ProxyProcess proxy = start_proxy(*launch);
    ASSERT_TRUE(proxy.write(R"({"id":1,"method":"tools/call"})"
                            "\n"));
    // Stopping before the call has arrived could make the proxy fail on its tool list instead of
    // on the result, which is the error expected here.
    ASSERT_TRUE(wait_until([this] { return event_count() == 1; }, GENEROUS));
    agents().stop_all();  // as at application stop: the connection is shut down
    const auto ending = proxy.finish();
    EXPECT_EQ(ending.status.code, 0);
    EXPECT_TRUE(ending.out.empty());
    EXPECT_TRUE(ending.err.starts_with("Failed to parse Vellaris tool result: ")) << ending.err;
    // The pending call is removed on another thread, so this polls. If the lock yields nothing,
    // that counts as not empty yet.
    EXPECT_TRUE(wait_until(
        [this] {
            auto calls = agents().cli_tool_results.lock();
            return calls && (*calls)->empty();
        },
        GENEROUS));
}

/// A client of the MCP SDK, driving the application in proxy mode.
class SdkClient {
public:
    // Returns once the client has reported its connection, so requests can follow directly. The
    // check does not stop the test, because a constructor cannot use the asserting form.
    explicit SdkClient(const ProxyLaunch& launch)
        : m_process("node", arguments(launch), environment(launch)) {
        EXPECT_EQ(m_process.read_line(), R"({"connected":true})");
    }
    /// Sends one request line; its answer is read with `answer`.
    void send(const json& request) { m_process.write(request.dump() + "\n"); }
    json answer() {
        const std::string line = m_process.read_line();
        // The marker for a missing line is not JSON and would throw in the parser. Wrapped as a
        // JSON string, it shows up in the failed comparison instead.
        return line == "<no line>" ? json(line) : json::parse(line);
    }
    int finish() {
        const auto ending = m_process.finish();
        EXPECT_EQ(ending.err, "");
        // A client ended by a signal has no exit code; -1 keeps that apart from the expected 0.
        return ending.status.code.value_or(-1);
    }

private:
    static std::vector<std::string> arguments(const ProxyLaunch& launch) {
        // Node runs its first argument, so the script comes first. The application's path and the
        // launch arguments follow as the script's own arguments.
        std::vector<std::string> out = {
            (std::filesystem::path(VELLARIS_STAND_IN_PATH).parent_path() / "mcp_client.js")
                .string(),
            VELLARIS_EXE_PATH};
        out.insert(out.end(), launch.arguments.begin(), launch.arguments.end());
        return out;
    }
    static platform::ChildEnvironment environment(const ProxyLaunch& launch) {
        platform::ChildEnvironment out;
        for (const auto& [name, value] : launch.environment) {
            out.set.emplace_back(name, value);
        }
        return out;
    }

    ProxyProcess m_process;
};

json call_request(const std::string& name, const json& arguments) {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
    // array.
    return {{"op", "call"}, {"name", name}, {"arguments", arguments}};
}

std::string
submit_text(testing::InProcessApp& app, const std::string& call_id, const std::string& text) {
    // Gives back the command's answer as text: "null" when the call was still pending, or a text
    // starting with "error: " when it was not. Success is fixed to true, so the agent sees isError
    // false.
    return app.call_text(
        "cli_mcp_submit_tool_result",
        ordered_json{
            {"request", {{"callId", call_id}, {"result", {{"text", text}, {"success", true}}}}}}
            .dump());
}

TEST_F(ProxyToBridge, AnSdkClientListsAndCallsToolsAndHearsTimeOuts) {
    AgentTimeLimits limits;
    // Shortened so that the call left unanswered below times out quickly. It is set before the
    // bridge starts, and the answered call has to meet it too.
    limits.bridge_result = 1s;
    agents().set_limits(limits);
    const std::vector<CliMcpToolSpec> tools = {
        {"search",
         "Finds notes",
         json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})")},
        {"empty", "", json::parse(R"({"type":"object"})")}};
    auto launch = start_tool_bridge(agents(), m_app.app(), "r1", tools, "claude-code");
    ASSERT_TRUE(launch);
    SdkClient client(*launch);

    client.send({{"op", "list"}});
    // The empty description is listed as "" and not left out.
    EXPECT_EQ(
        client.answer().dump(),
        R"({"tools":[{"description":"Finds notes","inputSchema":{"properties":{"q":{"type":"string"}},"type":"object"},"name":"search"},{"description":"","inputSchema":{"type":"object"},"name":"empty"}]})");

    client.send(call_request("search", {{"q", "x"}, {"limit", 3}}));
    ASSERT_TRUE(wait_until([this] { return event_count() == 1; }, GENEROUS));
    const json first = event_payload(0);
    {
        std::lock_guard lock(m_events.mutex);
        EXPECT_EQ(m_events.events[0].name, "vellaris://claude-code-ai-tool-call");
        // Compared as raw text, which a parsed payload could not do for key order: requestId,
        // callId, tool, arguments. Inside the arguments the keys are sorted, so q and limit arrive
        // as limit and q.
        EXPECT_EQ(m_events.events[0].payload,
                  R"({"requestId":"r1","callId":")" + first.at("callId").get<std::string>() +
                      R"(","tool":"search","arguments":{"limit":3,"q":"x"}})");
    }
    EXPECT_EQ(submit_text(m_app, first.at("callId"), "two notes"), "null");
    EXPECT_EQ(client.answer().dump(),
              R"({"result":{"content":[{"text":"two notes","type":"text"}],"isError":false}})");
    // A result uses up its callId, so a second one for the same call is refused.
    EXPECT_EQ(submit_text(m_app, first.at("callId"), "again"),
              "error: CLI tool call is no longer pending");

    // Unanswered: the time-out result reaches the agent as an error.
    client.send(call_request("empty", json::object()));
    EXPECT_EQ(
        client.answer().dump(),
        R"({"result":{"content":[{"text":"Vellaris tool call timed out","type":"text"}],"isError":true}})");
    // The call that timed out had raised its event as well, and the next line needs that payload.
    ASSERT_EQ(event_count(), 2U);
    // The time-out has already dropped the call, so a late result is refused just like a repeated
    // one.
    EXPECT_EQ(submit_text(m_app, event_payload(1).at("callId"), "late"),
              "error: CLI tool call is no longer pending");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(ProxyToBridge, TwoSdkClientsOnTwoBridgesAreRoutedByCallId) {
    auto first = start_tool_bridge(agents(), m_app.app(), "ra", {}, "claude-code");
    auto second = start_tool_bridge(agents(), m_app.app(), "rb", {}, "opencode");
    ASSERT_TRUE(first && second);
    SdkClient a(*first);
    SdkClient b(*second);
    // Both bridges were started with no tools and the call still goes through, so names are not
    // checked against the list. Using the same name twice leaves only the ids to tell the calls
    // apart.
    a.send(call_request("t", json::object()));
    b.send(call_request("t", json::object()));
    ASSERT_TRUE(wait_until([this] { return event_count() == 2; }, GENEROUS));
    std::map<std::string, std::string> call_ids;
    for (std::size_t i = 0; i < 2; ++i) {
        const json payload = event_payload(i);
        // The two clients run independently and either event may come first, so ids are looked up
        // by requestId and not by position.
        call_ids[payload.at("requestId")] = payload.at("callId");
    }
    // Answered in the reverse of the sending order: each text must reach its own client by callId,
    // whichever call came first.
    EXPECT_EQ(submit_text(m_app, call_ids.at("rb"), "for b"), "null");
    EXPECT_EQ(submit_text(m_app, call_ids.at("ra"), "for a"), "null");
    EXPECT_EQ(a.answer().at("result").at("content").at(0).at("text"), "for a");
    EXPECT_EQ(b.answer().at("result").at("content").at(0).at("text"), "for b");
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
}

}  // namespace
}  // namespace vellaris::ai::mcp
