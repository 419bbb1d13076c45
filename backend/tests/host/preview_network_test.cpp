// Link previews against real servers, end to end through vellaris-invoke.
// They run inside a network namespace of their own (ctest's
// host_preview_network: `unshare --net`, with 192.0.2.1, a documentation
// address the guard allows, on its loopback device), so nothing leaves the
// machine even if the guard failed; anywhere else they are skipped.

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/json.hpp"
#include "local_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using testing::invoke_tool;
using testing::LocalHttpServer;
using testing::run_process;
using testing::TempDir;

// Both servers use this port; they can because they bind different addresses.
constexpr int PORT = 8080;
const std::string PAGE_ADDRESS = "192.0.2.1";

// Binds a socket to the address with port 0, so any free port will do. The bind succeeds when the
// address belongs to an interface of this namespace, and nothing is sent.
bool address_is_ours(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return bound;
}

std::string url_encoded(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

class PreviewNetwork : public ::testing::Test {
protected:
    // Both FAIL and GTEST_SKIP return from here, so no server is started and the test body does
    // not run. With the environment variable set, a missing address is a failure; otherwise a
    // wrongly set up namespace would pass unnoticed as a skip.
    void SetUp() override {
        const bool required =
            std::getenv("VELLARIS_PREVIEW_NETNS") != nullptr;  // NOLINT(concurrency-mt-unsafe)
        if (!address_is_ours(PAGE_ADDRESS)) {
            if (required) {
                FAIL() << PAGE_ADDRESS << " is not an address of this network namespace";
            }
            GTEST_SKIP() << "runs in its own network namespace (ctest host_preview_network)";
        }
        page_server.emplace(VELLARIS_PREVIEW_SERVER, PAGE_ADDRESS, PORT);
        // The same answers on loopback: a guard that let a request through would get one.
        loopback_server.emplace(VELLARIS_PREVIEW_SERVER, "127.0.0.1", PORT);
    }

    std::string page(std::string_view path) const { return page_server->url(path); }

    /// The answer line, or "error: " and the error.
    std::string fetch(const std::string& url) const {
        ordered_json args = ordered_json::object();
        args["url"] = url;
        // Each call runs the tool once, with the arguments as one JSON text. The line ends are cut
        // from the output so that tests can compare whole answers.
        const auto result = invoke_tool(
            {"--data-dir", data.path().string(), "fetch_url_metadata", dump_json(args)});
        auto trimmed = [](std::string text) {
            while (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            return text;
        };
        return result.status == 0 ? trimmed(result.out) : "error: " + trimmed(result.err);
    }

    TempDir data;
    // Optional, because constructing a server already spawns a child; SetUp fills both in after it
    // has checked the address.
    std::optional<LocalHttpServer> page_server;
    std::optional<LocalHttpServer> loopback_server;
};

TEST_F(PreviewNetwork, AnswersAPageAndRefusesErrorsAndOversizedBodies) {
    EXPECT_EQ(
        fetch(page("/page")),
        R"({"title":"Scripted page","description":null,"image":"http://192.0.2.1:8080/img/a.png","url":null})");
    EXPECT_EQ(fetch(page("/missing")), "error: HTTP status 404 for url (" + page("/missing") + ")");
    // 2097152 is 2 * 1024 * 1024, the largest body still accepted; one byte more gives the error
    // below. `rfind(text, 0) == 0` asks whether the answer starts with the text.
    EXPECT_EQ(fetch(page("/size?n=2097152")).rfind(R"({"title":"Scripted page",)", 0), 0U);
    EXPECT_EQ(fetch(page("/size?n=2097153")), "error: URL metadata response exceeded 2 MB");
    // Resolved against the address asked for, not the one the redirect reached.
    EXPECT_EQ(
        fetch(page("/redirect?to=/deep/dir/page")),
        R"({"title":"192.0.2.1","description":null,"image":"http://192.0.2.1:8080/img/b.png","url":"http://192.0.2.1:8080/page"})");
    // Nothing compressed is asked for, so what comes is read as the bytes it is.
    EXPECT_EQ(fetch(page("/gzip")),
              R"({"title":"192.0.2.1","description":null,"image":null,"url":null})");
    EXPECT_EQ(
        fetch(page("/headers")),
        R"({"title":"*/*|no encoding asked","description":"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36","image":null,"url":null})");
    EXPECT_NE(fetch(page("/loop")).find("Maximum (10) redirects followed"), std::string::npos);
}

TEST_F(PreviewNetwork, ADrippingServerEndsWithinTheTotalTimeOut) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = fetch(page("/drip"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(answer.find("error: error sending request for url"), std::string::npos) << answer;
    EXPECT_NE(answer.find("timed out"), std::string::npos) << answer;
    // The lower bound tells a request that ran into the time-out from one that failed at once.
    EXPECT_GE(took, std::chrono::seconds(14));
    EXPECT_LT(took, std::chrono::seconds(30));  // 15 s, with room for a busy machine
}

// Sends each address twice, directly and as the target of a redirect from the page server, and
// expects an error both times. The messages show why a request failed, and the trace of connect
// calls shows that no connection went elsewhere before the error.
TEST_F(PreviewNetwork, NeverConnectsToALocalAddressOrAnotherScheme) {
    const std::string port = std::to_string(PORT);
    struct Case {
        std::string url;
        std::string refused;  // the address named ("a|b": either), or empty for a scheme refused
    };
    const std::vector<Case> cases = {
        {"file:///etc/passwd", ""},
        {"ftp://192.0.2.1:" + port + "/", ""},
        {"gopher://192.0.2.1:" + port + "/", ""},
        {"dict://192.0.2.1:" + port + "/", ""},
        {"data:text/html,<title>x</title>", ""},
        {"http://127.0.0.1:" + port + "/page", "127.0.0.1"},
        {"http://localhost:" + port + "/page", "127.0.0.1|::1"},
        {"http://[::1]:" + port + "/page", "::1"},
        {"http://2130706433:" + port + "/page", "127.0.0.1"},
        {"http://0x7f.1:" + port + "/page", "127.0.0.1"},
        {"http://127.1:" + port + "/page", "127.0.0.1"},
        {"http://[::ffff:127.0.0.1]:" + port + "/page", "::ffff:127.0.0.1"},
        {"http://169.254.169.254/", "169.254.169.254"},
        {"http://10.0.0.1/", "10.0.0.1"},
        {"http://192.168.1.1/", "192.168.1.1"},
        {"http://[fd00::1]/", "fd00::1"},
        {"http://[fe80::1%25lo]/", "fe80::1"},
    };
    // One process for every request, traced: each connect it makes must go to the page server.
    std::string input;
    int id = 0;
    for (const Case& c : cases) {
        // The ids follow this order: case i gets 2 * i for the direct request and 2 * i + 1 for
        // the redirected one. The checks below find their answers by the same sum, so a third
        // address here would need a change there too.
        for (const std::string& url : {c.url, page("/redirect?to=" + url_encoded(c.url))}) {
            ordered_json line = ordered_json::object();
            line["id"] = id++;
            line["cmd"] = "fetch_url_metadata";
            line["args"] = {{"url", url}};
            input += dump_json(line) + "\n";
        }
    }
    const std::string trace = (data.path() / "connect.trace").string();
    // The leak checker cannot run under ptrace; everything else stays as set.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe)
    // The caller's own options come first and stay in force. `env` sets the variable for the
    // traced command, not for this test process.
    const std::string options =
        "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    // -f follows threads and child processes too, and -o sends the trace to a file, so that stdout
    // holds the tool's answers alone. strace passes on the exit status of the program it ran,
    // which is what the assertion below checks.
    const auto result = run_process({"/usr/bin/env",
                                     options,
                                     "/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-e",
                                     "trace=connect",
                                     "-o",
                                     trace,
                                     VELLARIS_INVOKE_PATH,
                                     "--stdio",
                                     "--data-dir",
                                     data.path().string()},
                                    input);
    ASSERT_EQ(result.status, 0) << result.err;

    // Keyed by id, so the answers may arrive in any order.
    std::map<int, std::string> errors;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto parsed = parse_json(line);
        ASSERT_TRUE(parsed) << line;
        const json& answer = parsed->root;
        if (answer.contains("id")) {
            // A successful answer fails the test here, since no request in the list may succeed.
            ASSERT_TRUE(answer.contains("err")) << line;
            errors[answer["id"].get<int>()] = answer["err"].get<std::string>();
        }
    }
    // The 17 cases make 34 requests; one left without an answer would make the map smaller.
    ASSERT_EQ(errors.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const int request : {static_cast<int>(2 * i), static_cast<int>(2 * i + 1)}) {
            const std::string& error = errors[request];
            // For a scheme the error must come from somewhere other than the address guard.
            if (cases[i].refused.empty()) {
                EXPECT_EQ(error.find("Refused to fetch"), std::string::npos) << error;
            } else {
                constexpr std::string_view PREFIX = "Refused to fetch a local or private address: ";
                const std::string address =
                    error.starts_with(PREFIX) ? error.substr(PREFIX.size()) : "";
                EXPECT_TRUE(!address.empty() &&
                            ("|" + cases[i].refused + "|").find("|" + address + "|") !=
                                std::string::npos)
                    << cases[i].url << (request % 2 == 1 ? " (redirected): " : ": ") << error;
            }
        }
    }

    std::ifstream connects(trace);
    int page_connects = 0;
    for (std::string line; std::getline(connects, line);) {
        // The text "AF_INET" is also part of "AF_INET6", so IPv6 connects are kept here and then
        // fail the check below.
        if (line.find("AF_INET") == std::string::npos) {
            continue;  // local sockets of the process itself
        }
        EXPECT_NE(line.find("inet_addr(\"192.0.2.1\")"), std::string::npos) << line;
        ++page_connects;
    }
    // Without this an empty trace would pass. The redirected requests have to reach the page
    // server first, so at least one connect must have been recorded.
    EXPECT_GE(page_connects, 1);
}

}  // namespace
}  // namespace vellaris::host
