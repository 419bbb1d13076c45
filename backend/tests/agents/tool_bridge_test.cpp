/*
 * Drives the tool bridge over real loopback connections, playing the proxy, unwelcome clients and
 * the side that submits results. The fixture starts a bridge, takes the port and token from the
 * launch it gets back, and sends a hello line with that token, which the bridge answers with the
 * tool list. After that a readable call line becomes one recorded event and one pending entry in
 * the shared agent state. Submitting a result for that call id, or reaching the time limit,
 * removes the entry and sends one reply line. Tests that need short limits set them before they
 * start a bridge.
 */
#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agents/bridge_sockets.hpp"
#include "ai/mcp/bridge.hpp"
#include "support/recording_events.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai::mcp {
namespace {

using testing::GENEROUS;
using testing::LineSocket;
using testing::RecordingEvents;
using testing::TempDir;
using testing::wait_until;
using namespace std::chrono_literals;

// The second tool has unsorted keys at two depths and a non-ASCII letter, so the relay test can
// check how the list is written. Its schema {"z":[{"b":1,"a":2}],"a":null} is expected back as
// {"a":null,"z":[{"a":2,"b":1}]}.
std::vector<CliMcpToolSpec> two_tools() {
    return {{"t1", "d", json::parse(R"({"type":"object","properties":{}})")},
            {"t2", "e\u00e9", json::parse(R"({"z":[{"b":1,"a":2}],"a":null})")}};
}

/// Bridges started in-process, spoken to over real loopback sockets.
class ToolBridge : public ::testing::Test {
protected:
    // Some tests write to sockets the bridge has already closed. With SIGPIPE at its default such
    // a write could kill the whole test process; ignored, it comes back as a failed send. The
    // setting is process-wide and stays in force after the test.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
    // Bridges still waiting for a proxy end at once, as at application stop.
    void TearDown() override { agents().stop_all(); }

    AgentState& agents() { return *m_app.app().states.get<AgentState>(); }

    // Replaces the whole set of limits, so those not named here go back to their defaults. The
    // first bounds the wait for a proxy to connect, the second the wait for the result of a call.
    // Call it before start().
    void shorten(std::chrono::milliseconds connect, std::chrono::milliseconds result) {
        AgentTimeLimits limits;
        limits.bridge_connect = connect;
        limits.bridge_result = result;
        agents().set_limits(limits);
    }

    ProxyLaunch start(const std::vector<CliMcpToolSpec>& tools = two_tools(),
                      const std::string& request_id = "r1") {
        auto launch = start_tool_bridge(agents(), m_app.app(), request_id, tools, "claude-code");
        EXPECT_TRUE(launch) << (launch ? "" : launch.error().message);
        return *launch;
    }

    // The port travels as decimal text in the second argument. A missing argument or text that is
    // not a number throws here, which fails the test.
    static std::uint16_t port_of(const ProxyLaunch& launch) {
        return static_cast<std::uint16_t>(std::stoi(launch.arguments.at(1)));
    }
    // Returns a reference into the launch, so the launch must outlive it. Copy the token to keep
    // it longer.
    static const std::string& token_of(const ProxyLaunch& launch) {
        return launch.environment.at(std::string(TOKEN_VARIABLE));
    }

    /// A connection that has proved the token and read the tool list.
    LineSocket connect_proxy(const ProxyLaunch& launch) {
        // Raw-string pieces are joined around the token, so the line sent is {"token":"..."} and a
        // line feed. Reading the list before returning means the bridge has accepted the hello by
        // the time a caller sends a call. Checking just the first character suits empty and filled
        // lists alike, and a closed connection, read as text starting with "<", fails it.
        auto socket = LineSocket::connect(port_of(launch));
        EXPECT_TRUE(socket);
        EXPECT_TRUE(socket->send(R"({"token":")" + token_of(launch) + "\"}\n"));
        EXPECT_EQ(socket->read_text().substr(0, 1), "[");
        return std::move(*socket);
    }

    // Events are recorded while the test thread is looking, so both readers take the recorder's
    // mutex. The lock is released between calls: wait for the count first, then read an index
    // below it, because at() throws beyond the end.
    std::size_t event_count() {
        std::lock_guard lock(m_events.mutex);
        return m_events.events.size();
    }
    std::string event_text(std::size_t index) {
        std::lock_guard lock(m_events.mutex);
        return m_events.events.at(index).name + " " + m_events.events.at(index).payload;
    }
    // If the lock cannot be had the answer is false, so a failure reads as calls still pending and
    // cannot pass for an empty table.
    bool pending_calls_empty() {
        auto calls = agents().cli_tool_results.lock();
        return calls && (*calls)->empty();
    }

    // Goes through the command layer, as text in and text out: "null" means the result was taken,
    // and a refusal comes back as "error: " with its message.
    std::string submit(const std::string& call_id, const std::string& text, bool success = true) {
        return m_app.call_text("cli_mcp_submit_tool_result",
                               ordered_json{{"request",
                                             {{"callId", call_id},
                                              {"result", {{"text", text}, {"success", success}}}}}}
                                   .dump());
    }

    // The order matters. The app is given the folder's path and a pointer to the recorder, so it
    // is declared last: it is built after both and destroyed before them.
    TempDir m_data;
    RecordingEvents m_events;
    testing::InProcessApp m_app{m_data.path(), &m_events};
};

TEST_F(ToolBridge, LaunchNamesThisExecutableAndCarriesTheTokenOutsideTheArguments) {
    const ProxyLaunch launch = start();
    EXPECT_EQ(launch.program, std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_EQ(launch.arguments.size(), 3U);
    EXPECT_EQ(launch.arguments[0], "--vellaris-mcp-proxy");
    EXPECT_EQ(launch.arguments[1], std::to_string(port_of(launch)));
    EXPECT_NE(launch.arguments[1], "0");
    EXPECT_EQ(launch.arguments[2], "");
    const std::string& token = token_of(launch);
    ASSERT_EQ(token.size(), 36U);
    // The token has the shape of a version 4 UUID: 36 characters, hyphens at 8, 13, 18 and 23, and
    // the version digit at index 14. The hex letters must be lower case, since tokens are compared
    // byte for byte.
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(token[i], '-');
        } else {
            EXPECT_TRUE(std::isdigit(token[i]) || (token[i] >= 'a' && token[i] <= 'f')) << token;
        }
    }
    EXPECT_EQ(token[14], '4');
    // The temporary launch lives until the comparison is done, so the reference that token_of
    // returns is still valid here.
    EXPECT_NE(token_of(start()), token);

    // Listening on the loopback address only: the system's table of TCP
    // sockets lists address and port in hexadecimal, state 0A for listening.
    std::ifstream table("/proc/net/tcp");
    // The table prints ports as four hex digits, so 5000 is looked up as ":1388 ". The colon and
    // the space keep the digits from matching part of a longer field.
    const std::string port = fmt::format(":{:04X} ", port_of(launch));
    std::vector<std::string> ours;
    for (std::string line; std::getline(table, line);) {
        if (line.find(port) != std::string::npos && line.find(" 0A ") != std::string::npos) {
            ours.push_back(line);
        }
    }
    ASSERT_EQ(ours.size(), 1U);
    EXPECT_NE(ours[0].find("0100007F" + port), std::string::npos) << ours[0];
}

TEST_F(ToolBridge, RelaysCallsAndResultsInOrderAndIgnoresUnreadableLines) {
    const ProxyLaunch launch = start();
    auto socket = LineSocket::connect(port_of(launch));
    ASSERT_TRUE(socket);
    // Keys in any order, unknown keys ignored.
    ASSERT_TRUE(socket->send(R"({"x":1,"token":")" + token_of(launch) + "\"}\r\n"));
    // The hello ended in a carriage return and a line feed and was still accepted. The list comes
    // back with schema keys sorted at each depth, while name, description and inputSchema keep
    // their own order.
    EXPECT_EQ(socket->read_text(),
              R"([{"name":"t1","description":"d","inputSchema":{"properties":{},"type":"object"}},)"
              R"({"name":"t2","description":"eé","inputSchema":{"a":null,"z":[{"a":2,"b":1}]}}])");

    // Covers blank lines, text that is not JSON, arrays, a missing key, a repeated key and a value
    // of the wrong type. None of them may end the connection or produce an answer. The proof comes
    // below: the first event is for c1, not c0, and the first line read back is the result for c1.
    for (const char* unreadable : {"",
                                   "   ",
                                   "not json",
                                   "[1,2,3]",
                                   R"({"callId":"c0","tool":"t1"})",
                                   R"({"callId":"c0","callId":"c0","tool":"t1","arguments":1})",
                                   R"({"callId":5,"tool":"t1","arguments":{}})",
                                   R"(["c0","t1",{}])"}) {
        ASSERT_TRUE(socket->send(std::string(unreadable) + "\n"));
    }
    // A tool outside the list is announced like any other.
    ASSERT_TRUE(socket->send(
        R"({"arguments":{"b":[{"y":1,"x":2}],"a":null},"tool":"nope","callId":"c1","more":0})"
        "\n"));
    // Wait for the event before submitting: a result for a call id that is not yet pending would
    // be refused.
    ASSERT_TRUE(wait_until([this] { return event_count() == 1; }, GENEROUS));
    EXPECT_EQ(
        event_text(0),
        R"(vellaris://claude-code-ai-tool-call {"requestId":"r1","callId":"c1","tool":"nope","arguments":{"a":null,"b":[{"x":2,"y":1}]}})");
    EXPECT_EQ(submit("c1", "ok"), "null");
    EXPECT_EQ(socket->read_text(), R"({"text":"ok","success":true})");
    // The first result used up the entry, so a second one for the same id gets the same refusal as
    // an id that never existed.
    EXPECT_EQ(submit("c1", "again"), "error: CLI tool call is no longer pending");
    EXPECT_EQ(submit("never-registered", "x"), "error: CLI tool call is no longer pending");

    // Arguments that are present but null make a readable call, unlike the line above that leaves
    // the key out. A result with success false is also a normal answer and reaches the proxy
    // unchanged.
    ASSERT_TRUE(socket->send(R"({"callId":"c2","tool":"t1","arguments":null})"
                             "\n"));
    ASSERT_TRUE(wait_until([this] { return event_count() == 2; }, GENEROUS));
    EXPECT_EQ(submit("c2", "bad", false), "null");
    EXPECT_EQ(socket->read_text(), R"({"text":"bad","success":false})");
    // Still two: neither the unreadable lines nor the refused results raised an event.
    EXPECT_EQ(event_count(), 2U);
    EXPECT_TRUE(pending_calls_empty());
}

TEST_F(ToolBridge, AnUnansweredCallTimesOutAndALateResultIsRefused) {
    shorten(30s, 300ms);
    const ProxyLaunch launch = start();
    LineSocket socket = connect_proxy(launch);
    ASSERT_TRUE(socket.send(R"({"callId":"c1","tool":"t1","arguments":{}})"
                            "\n"));
    // Nobody submits a result, so this reply is written by the bridge itself once the 300 ms are
    // over.
    EXPECT_EQ(socket.read_text(), R"({"text":"Vellaris tool call timed out","success":false})");
    // Checked without waiting, so the bridge has to remove the entry before it sends the time-out
    // reply.
    EXPECT_TRUE(pending_calls_empty());
    EXPECT_EQ(submit("c1", "late"), "error: CLI tool call is no longer pending");
}

TEST_F(ToolBridge, RefusesEveryBadHelloWithoutAByteAndStillServesTheProxy) {
    const ProxyLaunch launch = start();
    const std::string token = token_of(launch);
    std::string upper = token;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return static_cast<char>(std::toupper(c));
    });
    // The inner text is inserted without escaping, so raw bytes and JSON escapes reach the bridge
    // exactly as written.
    auto hello = [](const std::string& inner) {
        return R"({"token":")" + inner + "\"}\n";
    };
    // The entries go from altered tokens and broken UTF-8 through wrong JSON shapes and repeated
    // keys to unfinished lines, other protocols and overlong input. Several contain the right
    // token and must fail for their form alone. The one with 4090 leading spaces is valid JSON
    // with the right token, but the line is 4139 bytes long with its line feed.
    std::vector<std::string> bad = {
        hello(upper),
        hello(token.substr(0, 35)),
        hello(token.substr(1)),
        hello(token + "0"),
        hello("0" + token),
        hello(token + " "),
        hello(" " + token),
        hello(""),
        hello(std::string(1 << 20, 'a')),
        hello(token + "\xff"),
        hello(token.substr(0, 35) + "\xc3"),
        hello(token + "\\u0000"),
        hello(std::string(token.rbegin(), token.rend())),
        "{}\n",
        "\n",
        "null\n",
        "\"" + token + "\"\n",
        "[\"" + token + "\"]\n",
        R"({"Token":")" + token + "\"}\n",
        R"({"tok":")" + token + "\"}\n",
        R"({"token":")" + token + R"(","token":")" + token + "\"}\n",
        R"({"token":")" + token + R"(","token":"x"})" + "\n",
        std::string(R"({"token":null})") + "\n",
        std::string(R"({"token":42})") + "\n",
        R"({"token":[")" + token + "\"]}\n",
        R"({"token":{"token":")" + token + "\"}}\n",
        R"({"token":")" + token + "\"",
        R"({"token":")" + token + "\"}",  // no line feed before the end
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
        std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + std::string(160, '\x2a'),
        std::string(5000, 'x'),
        std::string(5000, 'x') + "\n",
        std::string(4090, ' ') + hello(token),
        "\xef\xbb\xbf" + hello(token),
        hello(token).substr(0, 10),
    };
    // Each as it is, and each after a valid-looking prefix line's worth of noise.
    const std::size_t count = bad.size();
    // The 36 entries above are topped up to 50 by repeating the first fourteen behind a carriage
    // return. The count is taken beforehand because the vector grows inside the loop.
    for (std::size_t i = 0; i < count && bad.size() < 50; ++i) {
        bad.push_back("\r" + bad[i]);
    }
    ASSERT_GE(bad.size(), 50U);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        // Each attempt uses a new connection to the same bridge, so a refusal must not end the
        // bridge or close its listener.
        auto socket = LineSocket::connect(port_of(launch));
        ASSERT_TRUE(socket);
        socket->send(bad[i]);  // a 1 MB line may be cut off half-way
        // Ending the writing side lets entries without a line feed be judged at the end of input;
        // otherwise both sides could sit waiting.
        socket->end_writing();
        const std::string got = socket->read_text();
        // Closing a socket that still has unread input may reset the connection, so the read can
        // fail instead of ending cleanly. Both count as a refusal; a single byte of answer would
        // give other text.
        EXPECT_TRUE(got == "<end>" || got.starts_with("<failed")) << got;
    }
    EXPECT_EQ(event_count(), 0U);

    // A stranger that holds its connection open without a word, connecting
    // first, does not keep the proxy out.
    auto stranger = LineSocket::connect(port_of(launch));
    ASSERT_TRUE(stranger);
    LineSocket proxy = connect_proxy(launch);
    // After the proxy, nothing more is read: a second client gets no byte,
    // and when the proxy leaves, the bridge ends and drops it.
    auto second = LineSocket::connect(port_of(launch));
    ASSERT_TRUE(second);
    second->send(hello(token));
    proxy.close();
    const std::string got = second->read_text();
    EXPECT_TRUE(got == "<end>" || got.starts_with("<failed")) << got;
    const std::string stranger_got = stranger->read_text();
    EXPECT_TRUE(stranger_got == "<end>" || stranger_got.starts_with("<failed")) << stranger_got;
    // A refused connection is the sign that the bridge has ended and its listener is closed.
    EXPECT_TRUE(wait_until([&launch] { return !LineSocket::connect(port_of(launch)); }, GENEROUS));
}

TEST_F(ToolBridge, APageOfAnotherOriginInTheBrowserIsRefused) {
    const ProxyLaunch launch = start();
    const auto ran = testing::run_process({"/usr/bin/env",
                                           "node",
                                           VELLARIS_BROWSER_REACH_PATH,
                                           VELLARIS_PLAYWRIGHT_MODULES,
                                           std::to_string(port_of(launch))});
    // The script reports with exit status 77 that it could not run here, which skips the test with
    // its message. Other non-zero statuses are failures.
    if (ran.status == 77) {
        GTEST_SKIP() << ran.err;
    }
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Whatever a page sends starts with an HTTP request line, never a hello:
    // each attempt ends without an answer.
    EXPECT_EQ(json::parse(ran.out),
              json::parse(R"({"post":"refused TypeError","postNoCors":"refused TypeError",)"
                          R"("get":"refused TypeError","websocket":"refused error"})"));
    EXPECT_EQ(event_count(), 0U);
    // The proxy is still served.
    connect_proxy(launch);
}

// Reads this process's resident memory, which includes the bridge because it runs in-process. A
// line such as "VmRSS:   5120 kB" gives 5120: substr(6) drops the label, and stol skips the blanks
// and stops at the unit. Returns -1 if there is no such line.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(ToolBridge, AFloodBeforeTheHelloIsCutAtTheCap) {
    const ProxyLaunch launch = start();
    const std::string chunk(1 << 16, 'a');
    // Bytes sent before the bridge cut the connection (SIZE_MAX: no connection).
    const auto flood = [&] {
        // Sends 64 KiB chunks until a send fails. The 1 GiB limit ends the loop even if the bridge
        // never cuts the connection. SIZE_MAX for a failed connect makes the comparison below
        // fail, where 0 would have passed.
        auto socket = LineSocket::connect(port_of(launch));
        std::size_t sent = 0;
        while (socket && sent < (std::size_t{1} << 30) && socket->send(chunk)) {
            sent += chunk.size();
        }
        return socket ? sent : SIZE_MAX;
    };
    // The first flood pays once for what any connection costs (the reading
    // thread's stacks, the allocator's pools); the second one is measured.
    EXPECT_LT(flood(), std::size_t{64} << 20) << "the bridge kept reading";
    const long before = resident_kib();
    // The count includes bytes that only reached the kernel's socket buffers, so the bound of 64
    // MiB is loose. The memory check is the tight one: growth under 1024 KiB shows that the flood
    // was not stored.
    EXPECT_LT(flood(), std::size_t{64} << 20) << "the bridge kept reading";
    EXPECT_LT(resident_kib() - before, 1024);
    // The real proxy is still welcome.
    connect_proxy(launch);
}

TEST_F(ToolBridge, NoConnectionWithinTheLimitClosesTheListener) {
    shorten(200ms, 30s);
    const ProxyLaunch launch = start();
    // The polling itself connects without a hello, so this also shows that such visitors do not
    // keep the listener open past the 200 ms.
    EXPECT_TRUE(wait_until([&launch] { return !LineSocket::connect(port_of(launch)); }, GENEROUS));
}

TEST_F(ToolBridge, TwoBridgesAreRoutedByCallId) {
    const ProxyLaunch first = start(two_tools(), "ra");
    const ProxyLaunch second = start({}, "rb");
    EXPECT_NE(port_of(first), port_of(second));
    EXPECT_NE(token_of(first), token_of(second));
    // Each bridge knows its own token only.
    auto crossed = LineSocket::connect(port_of(second));
    ASSERT_TRUE(crossed);
    crossed->send(R"({"token":")" + token_of(first) + "\"}\n");
    // The whole line could be read before the refusal, so a clean end is expected here and not a
    // reset.
    EXPECT_EQ(crossed->read_text(), "<end>");

    LineSocket a = connect_proxy(first);
    auto b = LineSocket::connect(port_of(second));
    ASSERT_TRUE(b);
    b->send(R"({"token":")" + token_of(second) + "\"}\n");
    // A bridge started without tools still answers a good hello, with an empty list.
    EXPECT_EQ(b->read_text(), "[]");
    a.send(R"({"callId":"ca","tool":"t1","arguments":{}})"
           "\n");
    b->send(R"({"callId":"cb","tool":"t2","arguments":{}})"
            "\n");
    // Both calls must be pending before either is answered. The results are then submitted in
    // reverse order and carry no request id, so the call id alone has to lead each one to its own
    // socket.
    ASSERT_TRUE(wait_until([this] { return event_count() == 2; }, GENEROUS));
    EXPECT_EQ(submit("cb", "for b"), "null");
    EXPECT_EQ(submit("ca", "for a"), "null");
    EXPECT_EQ(a.read_text(), R"({"text":"for a","success":true})");
    EXPECT_EQ(b->read_text(), R"({"text":"for b","success":true})");
}

TEST_F(ToolBridge, AProxyThatLeavesMidCallEndsTheBridgeAndLosesTheEntry) {
    shorten(30s, 300ms);
    const ProxyLaunch launch = start();
    LineSocket socket = connect_proxy(launch);
    socket.send(R"({"callId":"c1","tool":"t1","arguments":{}})"
                "\n");
    ASSERT_TRUE(wait_until([this] { return event_count() == 1; }, GENEROUS));
    socket.close();
    // The entry may go when the proxy leaves or when the 300 ms limit runs out; the test accepts
    // either and only needs it gone in time.
    EXPECT_TRUE(wait_until([this] { return pending_calls_empty(); }, GENEROUS));
    EXPECT_TRUE(wait_until([&launch] { return !LineSocket::connect(port_of(launch)); }, GENEROUS));
    EXPECT_EQ(submit("c1", "late"), "error: CLI tool call is no longer pending");
}

TEST_F(ToolBridge, AnUnreadableSubmitIsRefusedByTheCommandLayer) {
    // No call "c" is pending, yet the error is about the missing field: arguments are checked
    // before the pending calls are looked at.
    EXPECT_EQ(m_app.call_text("cli_mcp_submit_tool_result", R"({"request":{"callId":"c"}})"),
              "error: invalid args `request` for command `cli_mcp_submit_tool_result`: missing "
              "field `result`");
}

// Differences in case and in length both count. Two empty strings do match, so the function itself
// does not reject an empty token.
TEST_F(ToolBridge, TokensMatchOnlyByteForByte) {
    EXPECT_TRUE(tokens_match("abc", "abc"));
    EXPECT_FALSE(tokens_match("abc", "abC"));
    EXPECT_FALSE(tokens_match("abc", "ab"));
    EXPECT_FALSE(tokens_match("", "a"));
    EXPECT_TRUE(tokens_match("", ""));
}

TEST(ToolBridgeInvoke, SubmitsAnswerThroughTheStdioTool) {
    TempDir data;
    testing::StdioSession session({"--data-dir", data.path().string()});
    const struct {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"callId":"nope","result":{"text":"x","success":true}})",
         "CLI tool call is no longer pending"},
        {R"({"callId":"nope"})",
         "invalid args `request` for command `cli_mcp_submit_tool_result`: missing field "
         "`result`"},
        {R"({"callId":"c","result":{"text":1,"success":true}})",
         "invalid args `request` for command `cli_mcp_submit_tool_result`: invalid type: "
         "integer `1`, expected a string"},
    };
    // The errors are the same as in-process, but arrive without the "error: " prefix under the
    // "err" key. An answer without that key gives an empty string and fails the comparison.
    // Refused calls must not spoil the session, which still has to finish with status 0.
    for (const auto& c : cases) {
        const ordered_json answer =
            session.call("cli_mcp_submit_tool_result",
                         ordered_json{{"request", ordered_json::parse(c.request)}});
        EXPECT_EQ(answer.value("err", ""), c.error) << answer.dump();
    }
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace vellaris::ai::mcp
