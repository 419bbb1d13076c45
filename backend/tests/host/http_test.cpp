/*
 * Exercises `HttpClient` against a local server and a scope compiled from the app's configuration.
 * A request has three stages: `fetch` checks the URL and returns an id, `send` waits for the
 * response head, and `read_body` hands out base64 chunks until one is marked done. `cancel` ends a
 * transfer early. In each test the `Runtime` is declared before the client that uses it, so it is
 * destroyed after it.
 */
#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/app_config.hpp"
#include "host/base64.hpp"
#include "host/http_service.hpp"
#include "local_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using vellaris::testing::TempDir;

// Compiled once on first use and kept until the process ends, so the clients can share it by
// reference.
const CapabilityCheck& check() {
    static const CapabilityCheck compiled =
        CapabilityCheck::compile(app_config().capability, "/root").value();
    return compiled;
}

TEST(HttpClient, StreamsALargeBodyInBoundedChunksAndFollowsLocalRedirects) {
    TempDir folder;
    // The pattern repeats every 251 bytes, which does not divide a power-of-two chunk size, so a
    // lost, repeated or swapped chunk would change the result.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 131) % 251);
    }
    folder.write("models/model.onnx", big);
    // Derived from the process id so that test processes running side by side tend to get
    // different ports: id 41234 gives 21234, and the range is 20000 to 39999.
    const int port = 20000 + static_cast<int>(::getpid() % 20000);
    vellaris::testing::LocalHttpServer server(folder.path(), port);
    Runtime runtime;
    HttpClient http(check(), runtime);

    const auto rid = http.fetch({"GET", server.url("/models/model.onnx"), {}, {}});
    ASSERT_TRUE(rid.has_value()) << rid.error().message;
    const auto head = http.send(*rid);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ((*head)["status"], 200);
    std::string received;
    std::size_t reads = 0;
    for (;;) {
        const auto chunk = http.read_body(*rid);
        ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
        const auto bytes = base64_decode((*chunk)["data"].get<std::string>()).value();
        // The bound is 1 MiB plus 64 KiB, or 1114112 bytes. The body has 3145745, so at least
        // three reads are needed, which is what `reads` is checked for.
        EXPECT_LE(bytes.size(), (1U << 20) + 65536U);
        received += bytes;
        ++reads;
        // Tested after the bytes are appended, because the chunk marked done may still carry data.
        if ((*chunk)["done"].get<bool>()) {
            break;
        }
    }
    EXPECT_EQ(received.size(), big.size());
    EXPECT_TRUE(received == big);
    EXPECT_GE(reads, 3U);
    // Once the last chunk is delivered, reading the same id again is an error, not an empty chunk.
    EXPECT_FALSE(http.read_body(*rid).has_value());

    // The folder answers 301 to "/models/"; the hop stays on loopback and is followed.
    const auto listing = http.fetch({"GET", server.url("/models"), {}, {}});
    const auto listed = http.send(*listing);
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ((*listed)["status"], 200);
    EXPECT_EQ((*listed)["url"], server.url("/models/"));
    // The listing's body is never read, so the request is ended explicitly.
    http.cancel(*listing);
}

TEST(HttpClient, RefusesUrlsOutsideTheScopeBeforeAnyRequest) {
    Runtime runtime;
    HttpClient http(check(), runtime);
    // One plain http address outside loopback and two other schemes, one of them with a loopback
    // host: both scheme and host have to fit.
    for (const char* url : {"http://example.com/", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        const auto rid = http.fetch({"GET", url, {}, {}});
        ASSERT_FALSE(rid.has_value());
        EXPECT_EQ(rid.error().message, std::string("URL is not allowed by the scope: ") + url);
    }
    // Port 1 on loopback is within the scope, so `fetch` accepts it; the connection failure
    // appears only in `send`. This shows that `fetch` itself does not connect.
    const auto closed = http.fetch({"GET", "http://127.0.0.1:1/", {}, {}});
    ASSERT_TRUE(closed.has_value());
    const auto refused = http.send(*closed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("error sending request for url (http://127.0.0.1:1/)"),
              std::string::npos);
}

TEST(HttpClient, TransfersRunOnTheBlockingPoolAndEndWhenCancelled) {
    TempDir folder;
    folder.write("big.bin", std::string(std::size_t{8} * 1024 * 1024, 'x'));
    // The offset of 7 gives this test another port than the first one in the same process.
    const int port = 20000 + static_cast<int>((::getpid() + 7) % 20000);
    vellaris::testing::LocalHttpServer server(folder.path(), port);
    Runtime runtime(1, 1);
    HttpClient http(check(), runtime);
    const auto rid = http.fetch({"GET", server.url("/big.bin"), {}, {}});
    ASSERT_TRUE(rid.has_value()) << rid.error().message;
    ASSERT_TRUE(http.send(*rid).has_value());
    // Nobody reads the body: the transfer holds the pool's one thread, paused.
    const auto second = http.fetch({"GET", server.url("/big.bin"), {}, {}});
    std::promise<Result<ordered_json>> head;
    // The callback form returns without waiting. The blocking form used above would hang here,
    // since the pool's thread is still taken.
    http.send(*second, [&head](Result<ordered_json> answer) { head.set_value(std::move(answer)); });
    auto second_head = head.get_future();
    // The timeout is the expected outcome: a head arriving now would mean the transfer ran outside
    // the one-thread pool.
    EXPECT_EQ(second_head.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    http.cancel(*rid);
    ASSERT_EQ(second_head.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the second transfer never got the pool's thread";
    EXPECT_TRUE(second_head.get().has_value());
    // The second body is unread too, so its transfer must be cancelled before the runtime can
    // become idle.
    http.cancel_all();
    EXPECT_TRUE(runtime.wait_idle(std::chrono::seconds(60))) << "a cancelled transfer kept running";
}

}  // namespace
}  // namespace vellaris::host
