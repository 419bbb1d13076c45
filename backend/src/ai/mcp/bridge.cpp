/*
 * Gives one agent request a loopback TCP endpoint through which a proxy process can call the
 * application's tools. start_tool_bridge opens the listener and hands it to a thread, which waits
 * for a connection that proves the token, sends it the tool list and then relays its calls. For a
 * call, the thread puts a channel into state.cli_tool_results, emits an event and sleeps on the
 * channel; cli_mcp_submit_tool_result, called from elsewhere, takes the channel out and fills it.
 * The map's lock and a channel's mutex are not held together, so the two sides cannot deadlock on
 * them.
 */
#include "ai/mcp/bridge.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/line_reader.hpp"
#include "lib/command_line.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "lib/uuid_text.hpp"

namespace vellaris::ai::mcp {
namespace {

using platform::OwnedFd;

/// Connections that have not yet proved the token, at most this many at once:
/// strangers may connect first, and must not crowd the real proxy out.
constexpr std::size_t MAX_PENDING_HELLOS = 16;
constexpr int LISTEN_BACKLOG = 16;
constexpr std::size_t READ_CHUNK = 8192;

/// A bridge socket registered for shut-down; closes after untracking, so
/// stop_all never touches a number the system has handed out again.
class TrackedSocket {
public:
    // Registration may be refused; the descriptor is still owned then and closes with this object.
    TrackedSocket(AgentState& state, OwnedFd fd) : m_state(&state), m_fd(std::move(fd)) {
        m_tracked = m_state->track_socket(m_fd.get());
    }
    // The source gives up its registration, or its destructor would untrack a socket that now
    // belongs to the new object.
    TrackedSocket(TrackedSocket&& other) noexcept
        : m_state(other.m_state), m_fd(std::move(other.m_fd)),
          m_tracked(std::exchange(other.m_tracked, false)) {}
    TrackedSocket& operator=(TrackedSocket&&) = delete;
    TrackedSocket(const TrackedSocket&) = delete;
    TrackedSocket& operator=(const TrackedSocket&) = delete;
    // The body runs before m_fd is destroyed, which is what puts untracking ahead of closing.
    ~TrackedSocket() {
        if (m_tracked) {
            m_state->untrack_socket(m_fd.get());
        }
    }

    /// False once the application is stopping: the socket is then not used.
    bool tracked() const { return m_tracked; }
    int get() const { return m_fd.get(); }

private:
    AgentState* m_state;
    OwnedFd m_fd;
    bool m_tracked = false;
};

// What the bridge thread works with. `state` and `app` are plain pointers, so both must outlive
// that thread. `listener` is empty once handle_bridge_connection has moved it out.
struct Bridge {
    AgentState* state;
    AppContext* app;
    OwnedFd listener;
    std::string token;
    std::string event_name;
    std::string tool_list_line;
    std::string request_id;
};

/// A connection that has not yet sent its hello line.
struct PendingHello {
    TrackedSocket socket;
    std::string bytes;
    // Counted from the moment of acceptance, so a peer that came late still has its full time,
    // even past the end of accepting.
    Clock::time_point deadline;
};

/// The proved connection and the bytes that followed its hello.
struct Authenticated {
    TrackedSocket socket;
    std::string rest;
};

// `line` comes without its line feed. The token is compared last, after the text has proved to be
// valid UTF-8 and a complete hello record.
bool hello_accepted(const Bridge& bridge, std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (!is_valid_utf8(line)) {
        return false;
    }
    auto hello = read_record_line<ProxyHello>(line);
    return hello && tokens_match(bridge.token, hello->token);
}

enum class HelloProgress { Waiting, Refused, Accepted };

/// Reads what the connection has; Accepted leaves the bytes after the hello
/// line in `pending.bytes`.
HelloProgress read_hello(const Bridge& bridge, PendingHello& pending) {
    std::array<char, READ_CHUNK> chunk{};
    // One byte beyond the limit leaves space for the line feed of a hello of exactly 4096 bytes.
    // With 4000 bytes held, at most 97 more are read, so `bytes` never grows past 4097.
    const std::size_t room = MAX_HELLO_BYTES + 1 - std::min(pending.bytes.size(), MAX_HELLO_BYTES);
    // Must not block: this thread serves all waiting connections, and one silent peer would hold
    // up the others.
    const ssize_t count =
        ::recv(pending.socket.get(), chunk.data(), std::min(room, chunk.size()), MSG_DONTWAIT);
    if (count < 0) {
        return errno == EINTR || errno == EAGAIN ? HelloProgress::Waiting : HelloProgress::Refused;
    }
    // The peer closed before its hello was complete.
    if (count == 0) {
        return HelloProgress::Refused;
    }
    pending.bytes.append(chunk.data(), static_cast<std::size_t>(count));
    const auto feed = pending.bytes.find('\n');
    if (feed == std::string::npos) {
        return pending.bytes.size() > MAX_HELLO_BYTES ? HelloProgress::Refused
                                                      : HelloProgress::Waiting;
    }
    if (feed > MAX_HELLO_BYTES ||
        !hello_accepted(bridge, std::string_view(pending.bytes).substr(0, feed))) {
        return HelloProgress::Refused;
    }
    // What follows the hello may already be the start of a tool call; serve_proxy gives it to its
    // line reader.
    pending.bytes.erase(0, feed + 1);
    return HelloProgress::Accepted;
}

/// Accepts connections for the connection limit and answers the first one
/// that proves the token. A refused hello closes that connection alone.
std::optional<Authenticated> await_proxy(Bridge& bridge,
                                         const TrackedSocket& listener,
                                         Clock::time_point accept_until,
                                         std::chrono::milliseconds hello_limit) {
    // Held by pointer because erasing from a vector needs move assignment, which TrackedSocket
    // deletes.
    std::vector<std::unique_ptr<PendingHello>> pending;
    for (;;) {
        const auto now = Clock::now();
        // Dropping an entry untracks and closes its socket.
        std::erase_if(pending, [now](const auto& p) { return p->deadline <= now; });
        // While the list is full the listener is not polled; new connections stay in the kernel's
        // queue until a place is free.
        const bool accepting = now < accept_until && pending.size() < MAX_PENDING_HELLOS;
        // The end of accepting does not cut off those already connected: they go on until their
        // own deadlines.
        if (now >= accept_until && pending.empty()) {
            return std::nullopt;
        }
        std::vector<pollfd> watched;
        Clock::time_point wake = accepting ? accept_until : Clock::time_point::max();
        if (accepting) {
            watched.push_back({listener.get(), POLLIN, 0});
        }
        for (const auto& p : pending) {
            watched.push_back({p->socket.get(), POLLIN, 0});
            wake = std::min(wake, p->deadline);
        }
        // With a full list the listener is not watched, but the end of accepting must still bound
        // the sleep.
        if (!accepting && now < accept_until) {
            wake = std::min(wake, accept_until);
        }
        // Sleeps until the nearest deadline: with 10 s of accepting left and hellos due in 5 s and
        // 8 s, poll gets 5000. The upper clamp keeps the value within an int; waking early merely
        // starts another round.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        const int polled = ::poll(watched.data(),
                                  watched.size(),
                                  static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000)));
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        std::size_t index = 0;
        if (accepting) {
            const short events = watched[index++].revents;
            if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return std::nullopt;  // shut down at application stop
            }
            if ((events & POLLIN) != 0) {
                const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    // These errors mean that the connection went away or the call was interrupted,
                    // so the wait goes on. Others end the bridge.
                    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                        return std::nullopt;
                    }
                } else {
                    TrackedSocket socket(*bridge.state, OwnedFd(fd));
                    if (!socket.tracked()) {
                        return std::nullopt;
                    }
                    pending.push_back(std::make_unique<PendingHello>(
                        PendingHello{std::move(socket), {}, Clock::now() + hello_limit}));
                }
            }
        }
        // `index` walks the polled entries and `i` the connections. After a refusal the next
        // connection slides into place `i`, so `index` alone advances. A connection accepted in
        // this round sits at the end of `pending` without an entry in `watched`, and the bound on
        // `index` leaves it for the next round.
        for (std::size_t i = 0; i < pending.size() && index < watched.size(); ++index) {
            if (watched[index].revents == 0) {
                ++i;
                continue;
            }
            switch (read_hello(bridge, *pending[i])) {
            case HelloProgress::Waiting:
                ++i;
                break;
            case HelloProgress::Refused:
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            case HelloProgress::Accepted:
                // Returning destroys `pending`, which closes the connections that have not proved
                // themselves.
                return Authenticated{std::move(pending[i]->socket), std::move(pending[i]->bytes)};
            }
        }
    }
}

/// Waits for the interface's result of one call; the time-out result when
/// the limit passes or the channel closes first.
CliMcpToolResult wait_for_result(AgentState& state,
                                 const std::string& call_id,
                                 const std::shared_ptr<CliToolResultChannel>& channel,
                                 std::chrono::milliseconds limit) {
    {
        // The predicate is checked under the mutex before sleeping, so a result delivered before
        // this point is not missed.
        std::unique_lock lock(channel->mutex);
        channel->arrived.wait_for(
            lock, limit, [&channel] { return channel->result.has_value() || channel->closed; });
        // Set under the same mutex the submitter takes: a result that comes after this is reported
        // to its sender as undelivered instead of being stored where no one reads it.
        channel->closed = true;
        // The map needs no clean-up on this path, since the submitter removed the entry before it
        // stored the result.
        if (channel->result) {
            return std::move(*channel->result);
        }
    }
    if (auto calls = state.cli_tool_results.lock()) {
        // Only our own entry: a later call with the same id may have replaced it.
        const auto found = (*calls)->find(call_id);
        if (found != (*calls)->end() && found->second == channel) {
            (*calls)->erase(found);
        }
    }
    return CliMcpToolResult{std::string(TOOL_CALL_TIMED_OUT_TEXT), false};
}

/// Relays the proxy's calls, strictly one at a time, until the connection ends.
void serve_proxy(Bridge& bridge, Authenticated connection) {
    AgentState& state = *bridge.state;
    // The proxy reads the tool list before it sends a call, so this line has to go first.
    if (!send_all(connection.socket.get(), bridge.tool_list_line)) {
        return;
    }
    // The reader owns and closes its descriptor, while `connection` keeps the tracked one for
    // sending. Both name the same socket, so shutting down the tracked one also wakes the reader.
    const int reading = ::dup(connection.socket.get());
    if (reading < 0) {
        return;
    }
    LineReader reader(OwnedFd(reading), MAX_LINE_BYTES, std::move(connection.rest));
    for (;;) {
        LineRead read = reader.read_line(std::nullopt);
        // Without a deadline this is the end of the stream or a read failure; both end the bridge.
        if (read.status != LineStatus::Line) {
            return;
        }
        auto call = read_record_line<ProxyToolCall>(read.line);
        if (!call) {
            continue;
        }
        // Registered before the event goes out, so that even an immediate answer finds its
        // channel.
        auto channel = std::make_shared<CliToolResultChannel>();
        {
            auto calls = state.cli_tool_results.lock();
            if (!calls) {
                return;
            }
            (**calls)[call->call_id] = channel;
        }
        bridge.app->events.emit(
            bridge.event_name,
            to_json(CliToolCallEvent{
                bridge.request_id, call->call_id, call->tool, std::move(call->arguments)}),
            std::nullopt);
        // Blocks this thread until the answer or the limit. Further calls wait unread meanwhile,
        // and the limit is looked up anew for every call.
        const CliMcpToolResult result =
            wait_for_result(state, call->call_id, channel, state.limits().bridge_result);
        // A time-out is sent as an ordinary result with `success` false, so the proxy, which waits
        // for one line per call, is not left hanging.
        if (!send_all(connection.socket.get(), dump_json(to_json(result)) + "\n")) {
            return;
        }
    }
}

// The same limit serves twice: with 10 s, connections are accepted for 10 s, and one that arrives
// at the very end has until about 20 s to send its hello. Tracking the listener lets an
// application stop end the wait early.
void handle_bridge_connection(Bridge& bridge) {
    const auto started = Clock::now();
    const AgentTimeLimits limits = bridge.state->limits();
    const TrackedSocket listener(*bridge.state, std::move(bridge.listener));
    if (!listener.tracked()) {
        return;
    }
    auto connection =
        await_proxy(bridge, listener, started + limits.bridge_connect, limits.bridge_connect);
    if (connection) {
        serve_proxy(bridge, std::move(*connection));
    }
}

}  // namespace

bool tokens_match(std::string_view expected, std::string_view given) {
    // The sizes must agree first, because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return expected.size() == given.size() &&
           CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// A socket may take part of the bytes at a time; the loop drops what was sent and goes on with the
// rest. Empty input succeeds without a system call.
Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        // Made an error, since repeating a send that takes nothing could loop forever.
        if (sent == 0) {
            return fail("the socket took no bytes");
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<ProxyLaunch> start_tool_bridge(AgentState& state,
                                      AppContext& app,
                                      const std::string& request_id,
                                      const std::vector<CliMcpToolSpec>& tools,
                                      std::string_view provider_id) {
    OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) {
        return fail(fmt::format("Failed to start Vellaris tool bridge: {}", os_error_text(errno)));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), LISTEN_BACKLOG) != 0) {
        return fail(fmt::format("Failed to start Vellaris tool bridge: {}", os_error_text(errno)));
    }
    // `address` is reused and overwritten with the bound address, now with the real port.
    socklen_t length = sizeof address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(
            fmt::format("Failed to resolve Vellaris tool bridge: {}", os_error_text(errno)));
    }
    const std::uint16_t port = ntohs(address.sin_port);

    ordered_json tool_list = ordered_json::array();
    for (const auto& tool : tools) {
        tool_list.push_back(to_json(tool));
    }
    auto bridge =
        std::make_shared<Bridge>(Bridge{&state,
                                        &app,
                                        std::move(listener),
                                        new_uuid_v4(),
                                        fmt::format("vellaris://{}-ai-tool-call", provider_id),
                                        dump_json(tool_list) + "\n",
                                        request_id});
    const std::string token = bridge->token;
    // The lambda's copy of the pointer keeps the bridge alive for the thread. The socket is
    // already listening, so a proxy that connects before the thread first polls waits in the
    // queue.
    app.runtime.spawn_thread([bridge] { handle_bridge_connection(*bridge); });

    std::string program(4096, '\0');
    const ssize_t count = ::readlink("/proc/self/exe", program.data(), program.size());
    if (count < 0) {
        return fail(fmt::format("Failed to locate Vellaris tool bridge: {}", os_error_text(errno)));
    }
    // readlink writes no terminating zero; the count it returns is the length of the path.
    program.resize(static_cast<std::size_t>(count));
    // The empty last argument makes the proxy take the token from its environment, see
    // token_to_use.
    return ProxyLaunch{decode_utf8_lossy(std::move(program)),
                       {std::string(MCP_PROXY_OPTION), std::to_string(port), ""},
                       {{std::string(TOKEN_VARIABLE), token}}};
}

// Taking the entry out of the map claims the call: a second result for the same id finds nothing
// and fails. The shared pointer keeps the channel usable after the map's lock is released.
Result<void> cli_mcp_submit_tool_result(AgentState& state,
                                        const CliMcpSubmitToolResultRequest& request) {
    std::shared_ptr<CliToolResultChannel> channel;
    {
        auto calls = state.cli_tool_results.lock();
        if (!calls) {
            return fail("Failed to lock CLI tool result state");
        }
        const auto found = (*calls)->find(request.call_id);
        if (found == (*calls)->end()) {
            return fail("CLI tool call is no longer pending");
        }
        channel = std::move(found->second);
        (*calls)->erase(found);
    }
    std::lock_guard lock(channel->mutex);
    // The waiter gave up after the entry was taken above but before this lock.
    if (channel->closed) {
        return fail("Failed to deliver CLI tool result");
    }
    channel->result = request.result;
    channel->arrived.notify_all();
    return {};
}

}  // namespace vellaris::ai::mcp
