/*
 * Gives the bridge and proxy tests both ends of a conversation: loopback sockets read line by
 * line, a listener that takes the bridge's place, and a child process with piped streams. A socket
 * sends through the descriptor it holds and reads through a line reader on a duplicate of it. Line
 * reads take a time limit that becomes a deadline when the call starts. With a process, a test
 * writes and reads lines as it likes and then calls finish, which closes the input and gathers
 * what is left.
 */
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/line_reader.hpp"
#include "ai/mcp/bridge.hpp"
#include "platform/child_process.hpp"

namespace vellaris::testing {

using namespace std::chrono_literals;

// An upper bound for waits that should end much sooner; it is spent in full only when something is
// stuck.
inline constexpr auto GENEROUS = 60s;

// Address and port are stored in network byte order, as the sockets API expects. Port 0 asks the
// system to pick a free one when binding.
inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

/// One side of a loopback connection, read by lines.
class LineSocket {
public:
    explicit LineSocket(platform::OwnedFd fd)
        : m_fd(std::move(fd)), m_reader(platform::OwnedFd(::dup(m_fd.get()))) {}

    /// Connects to 127.0.0.1 at `port`; nothing when the system refuses.
    static std::optional<LineSocket> connect(std::uint16_t port) {
        // A failed socket call needs no check of its own: connect on the invalid descriptor fails
        // too and gives the same empty result.
        platform::OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = loopback(port);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's cast
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return std::nullopt;
        }
        return LineSocket(std::move(fd));
    }

    /// Sends every byte; false when the peer has gone.
    bool send(std::string_view bytes) const {
        return ai::mcp::send_all(m_fd.get(), bytes).has_value();
    }
    // Half-closes the connection: the peer reads end of stream, while its answers can still be
    // read here.
    void end_writing() const { ::shutdown(m_fd.get(), SHUT_WR); }
    /// Ends the connection (the reader's duplicate handle included).
    void close() {
        ::shutdown(m_fd.get(), SHUT_RDWR);
        // This closes one of two descriptors for the same socket. Without the shutdown before it,
        // the reader's duplicate would keep the connection open and the peer would not see it end.
        m_fd.reset();
    }

    ai::LineRead read(std::chrono::milliseconds limit = GENEROUS) {
        return m_reader.read_line(ai::Clock::now() + limit);
    }
    /// The next line, or a marker of what came instead.
    std::string read_text(std::chrono::milliseconds limit = GENEROUS) {
        ai::LineRead line = read(limit);
        switch (line.status) {
        case ai::LineStatus::Line:
            return line.line;
        case ai::LineStatus::End:
            return "<end>";
        case ai::LineStatus::TimedOut:
            return "<timed out>";
        case ai::LineStatus::Failed:
            return "<failed: " + line.error + ">";
        }
        // Reached only if the status holds a value outside the four cases.
        return "";
    }
    int fd() const { return m_fd.get(); }

private:
    platform::OwnedFd m_fd;
    ai::LineReader m_reader;
};

/// A loopback listener standing in for the bridge's side, to see the
/// proxy's exact bytes.
class TestListener {
public:
    TestListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Binds to port 0 and reads the chosen port back with getsockname, so that tests running
        // side by side do not compete for a fixed number. A failed socket call surfaces at bind.
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's cast
        if (::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd.get(), 4) != 0 ||
            ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no test listener");
        }
        // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
        m_port = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return m_port; }
    // Blocks without a time limit until a client connects.
    LineSocket accept() const {
        return LineSocket(platform::OwnedFd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    }

private:
    platform::OwnedFd m_fd;
    std::uint16_t m_port = 0;
};

/// A proxy-mode process with its three streams piped.
class ProxyProcess {
public:
    ProxyProcess(const std::string& program,
                 const std::vector<std::string>& arguments,
                 const platform::ChildEnvironment& environment = {}) {
        // A proxy that has stopped reading is a failed write here, not our end.
        std::signal(SIGPIPE, SIG_IGN);
        platform::ChildOptions options{program, arguments, environment};
        options.input = platform::Stdio::Pipe;
        options.output = platform::Stdio::Pipe;
        options.error = platform::Stdio::Pipe;
        auto child = platform::ChildProcess::start(options);
        if (!child) {
            throw std::runtime_error("the proxy did not start");
        }
        // The child is stored first, then its streams are taken from the stored object. From here
        // on this class holds all three.
        m_child.emplace(std::move(*child));
        m_input = m_child->take_input();
        m_output.emplace(m_child->take_output());
        m_error = m_child->take_error();
    }

    pid_t pid() const { return m_child->pid(); }
    bool write(std::string_view bytes) const {
        // A pipe may take part of the data: if 6 of 10 bytes are written, the remaining 4 go in
        // the next round. False means that some bytes may have arrived and the rest did not.
        while (!bytes.empty()) {
            const ssize_t written = ::write(m_input.get(), bytes.data(), bytes.size());
            if (written <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }
    void close_input() { m_input.reset(); }
    void close_output() { m_output.reset(); }
    std::string read_line(std::chrono::milliseconds limit = GENEROUS) {
        // Not to be called after close_output, which leaves no reader to dereference. A timeout,
        // an end and a failure all come back as "<no line>".
        ai::LineRead line = m_output->read_line(ai::Clock::now() + limit);
        return line.status == ai::LineStatus::Line ? line.line : "<no line>";
    }
    /// Closes standard input and waits; the rest of standard output and all
    /// of standard error.
    struct Ending {
        platform::ExitStatus status;
        std::vector<std::string> out;
        std::string err;
    };
    // Both streams are read before the wait, because a child blocked on a full pipe would not
    // exit. The 60 s limit applies to each line of standard output; the standard error loop has
    // none and runs until that stream ends.
    Ending finish() {
        close_input();
        Ending ending;
        // Skipped after close_output, so `out` is then empty.
        if (m_output) {
            for (;;) {
                ai::LineRead line = m_output->read_line(ai::Clock::now() + GENEROUS);
                if (line.status != ai::LineStatus::Line) {
                    break;
                }
                ending.out.push_back(line.line);
            }
        }
        char chunk[4096];
        for (ssize_t count; (count = ::read(m_error.get(), chunk, sizeof chunk)) > 0;) {
            ending.err.append(chunk, static_cast<std::size_t>(count));
        }
        ending.status = m_child->wait();
        return ending;
    }

private:
    std::optional<platform::ChildProcess> m_child;
    platform::OwnedFd m_input;
    std::optional<ai::LineReader> m_output;
    platform::OwnedFd m_error;
};

}  // namespace vellaris::testing
