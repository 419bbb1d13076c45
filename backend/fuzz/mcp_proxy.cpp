// The MCP proxy's JSON-RPC handling: the input is the agent's standard
// input; a loopback stand-in for the application's bridge takes the hello,
// offers one tool and answers every call. Each response the proxy writes
// must be one JSON-RPC object on its own line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/mcp/proxy.hpp"
#include "fuzz_input.hpp"
#include "lib/json.hpp"

using namespace vellaris;

namespace {

// 61440 bytes, just under the 65536 a Linux pipe holds by default, so pipe_holding can write all
// of it before anyone reads, even when the larger pipe size is refused.
constexpr std::size_t MAX_STDIN = 60 * 1024;

// A send may take only part of the text, so the loop continues from what is left. MSG_NOSIGNAL
// turns a peer that has hung up into an error return instead of a SIGPIPE that would end the
// process.
void send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Answers the hello with the tool list, then each line with a result.
void serve_bridge(int listener) {
    // Serves a single connection. The thread ends when accept fails or when that connection is
    // closed, and the join below waits for this.
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) {
        return;
    }
    // TCP keeps no message borders: one read may hold half a line or several, so bytes gather here
    // until a line feed completes a line.
    std::string buffer;
    bool greeted = false;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::recv(peer, chunk, sizeof chunk, 0);
        if (count <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(count));
        for (std::size_t feed = buffer.find('\n'); feed != std::string::npos;
             feed = buffer.find('\n')) {
            // A line's content is dropped unread, as only its place counts: the first gets the
            // tool list, each later one the same result.
            buffer.erase(0, feed + 1);
            send_text(
                peer,
                greeted
                    ? R"({"text":"done","success":true})"
                      "\n"
                    : R"([{"name":"search","description":"Searches","inputSchema":{"type":"object"}}])"
                      "\n");
            greeted = true;
        }
    }
    ::close(peer);
}

// Returns the read end of a pipe already filled with the bytes, which the caller must close. With
// the write end closed here, the reader meets end of file after the last byte.
int pipe_holding(std::string_view bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::abort();
    }
    (void)::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    if (!bytes.empty() &&
        ::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    ::close(ends[1]);
    return ends[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::string_view requests = input.rest().substr(0, MAX_STDIN);

    // The port stays 0 in the zeroed address, so the kernel picks a free one at bind and
    // getsockname reads it back for the proxy.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    std::thread bridge(serve_bridge, listener);

    // Nothing reads this pipe until the proxy has returned, so its output has to fit in the pipe.
    // That is why a capacity of 1 MiB is asked for.
    int out_ends[2];
    if (::pipe2(out_ends, O_CLOEXEC) != 0) {
        std::abort();
    }
    (void)::fcntl(out_ends[1], F_SETPIPE_SZ, 1 << 20);
    // Putting these copies back also closes the last write end of the output pipe. Without that
    // the read loop below would never see end of file.
    const int saved_in = ::dup(STDIN_FILENO);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int in = pipe_holding(requests);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out_ends[1], STDOUT_FILENO);
    ::close(in);
    ::close(out_ends[1]);

    (void)ai::run_mcp_proxy(ntohs(address.sin_port), "0123456789abcdef");

    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);
    // The thread uses the listener in accept, so it is joined before the listener is closed.
    bridge.join();
    ::close(listener);

    std::string written;
    char chunk[65536];
    for (ssize_t count; (count = ::read(out_ends[0], chunk, sizeof chunk)) > 0;) {
        written.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(out_ends[0]);
    std::string_view lines = written;
    while (!lines.empty()) {
        const std::size_t feed = lines.find('\n');
        if (feed == std::string_view::npos) {
            std::abort();  // a response without its line end
        }
        auto response = parse_json(lines.substr(0, feed));
        // The object test comes first because the member lookups after it need an object. A null
        // id counts as present.
        if (!response || !response->root.is_object() || !response->root.contains("id") ||
            response->root.value("jsonrpc", "") != "2.0") {
            std::abort();
        }
        lines.remove_prefix(feed + 1);
    }
    return 0;
}
