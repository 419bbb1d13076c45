/*
 * Serves a page's files over HTTP on the loopback address and carries its calls and events over a
 * WebSocket. `start` binds the port, queues the first accept and starts the threads that run all
 * handlers. An HTTP session answers one request at a time, until an upgrade on "/bridge" moves its
 * socket into a WebSocket session, which passes messages to `handle_call` and queues the replies.
 * Pending handlers keep a session alive through shared pointers. Sessions refer to `State` without
 * owning it, so `stop` must join the threads before it is destroyed.
 */
#include "loopback_server.hpp"

// The server has three parts: the accept loop, an HTTP session per connection
// (files, assets, the test record) and, after an upgrade, a WebSocket session
// per page. Every socket lives on its own strand; replies and events that
// come from other threads are posted onto it before they are written.

#include <deque>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <unistd.h>

#include "host/capability.hpp"
#include "lib/file_io.hpp"
#include "lib/url_text.hpp"

namespace vellaris::test_host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What the sessions and the accept loop share. `acceptor` is built on `io`, so it must be declared
// after it, which also destroys it first.
struct LoopbackServer::State {
    ServerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<std::thread> threads;
    // The port really bound, which differs from `options.port` when that is 0 and the system picks
    // one.
    std::uint16_t port = 0;
};

namespace {

constexpr std::string_view COOKIE_NAME = "vellaris_test_token";
// A 25 MiB file sent as a list of numbers is about 100 MB of JSON.
constexpr std::size_t LARGEST_MESSAGE = 128ULL * 1024 * 1024;
constexpr std::string_view TEST_PREFIX = "/__test/";
constexpr std::string_view DRIVER_PREFIX = "/__test/driver/";
constexpr std::string_view HARNESS_PREFIX = "/__test/harness/";

std::string_view view(beast::string_view text) {
    return {text.data(), text.size()};
}

// The decoded value of the first parameter named `key`: "/page?x=1&token=a%20b" gives "a b" for
// "token". A missing parameter and an empty one both give an empty string. The key itself is
// compared without decoding.
std::string query_value(std::string_view target, std::string_view key) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        // Without "=", `equals` is npos and the whole pair counts as the name.
        if (pair.substr(0, equals) == key) {
            return equals == std::string_view::npos ? std::string()
                                                    : percent_decode(pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Finds one cookie in a header such as "a=1; b=2", where "b" gives "2". The spaces after each
// semicolon are skipped, and the value is returned as sent, without percent-decoding.
std::string cookie_value(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        const auto semicolon = cookies.find(';');
        std::string_view pair = cookies.substr(0, semicolon);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return std::string(pair.substr(equals + 1));
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        cookies.remove_prefix(semicolon + 1);
    }
    return {};
}

// Compares in a time that does not depend on where the bytes differ. The sizes must be compared
// first, because CRYPTO_memcmp reads the same number of bytes from both sides.
bool same_token(const std::string& given, const std::string& expected) {
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// How a request proved itself. The source matters later: a file answered to a `Query` request also
// sets the cookie, so the page's further requests need no token in their URLs.
enum class TokenSource { None, Query, Cookie };

template <class Request>
TokenSource token_of(const Request& request, const std::string& token) {
    // The query is tried first, so a request carrying both still counts as `Query` and gets the
    // cookie again.
    if (same_token(query_value(view(request.target()), "token"), token)) {
        return TokenSource::Query;
    }
    if (same_token(cookie_value(view(request[http::field::cookie]), COOKIE_NAME), token)) {
        return TokenSource::Cookie;
    }
    return TokenSource::None;
}

// Chooses the content type by extension, case included: ".png" is an image, but ".PNG" falls
// through to the general binary type.
std::string_view mime_type(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".html")
        return "text/html; charset=utf-8";
    if (extension == ".js" || extension == ".mjs")
        return "text/javascript; charset=utf-8";
    if (extension == ".css")
        return "text/css; charset=utf-8";
    if (extension == ".json")
        return "application/json";
    if (extension == ".svg")
        return "image/svg+xml";
    if (extension == ".png")
        return "image/png";
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    if (extension == ".gif")
        return "image/gif";
    if (extension == ".webp")
        return "image/webp";
    if (extension == ".woff2")
        return "font/woff2";
    if (extension == ".woff")
        return "font/woff";
    if (extension == ".ttf")
        return "font/ttf";
    if (extension == ".webm")
        return "video/webm";
    if (extension == ".mov")
        return "video/quicktime";
    if (extension == ".wasm")
        return "application/wasm";
    if (extension == ".pdf")
        return "application/pdf";
    if (extension == ".mp4")
        return "video/mp4";
    if (extension == ".md" || extension == ".txt")
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Drops the reason for a failed read; `send_file` answers 404 for each of them.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    auto bytes = vellaris::read_file(path, IfMissing::Fail, NO_SIZE_LIMIT);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

// A valid window label: what the hosts create ("main", "ws-<uuid>", …).
bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 200) {
        return false;
    }
    for (const char c : label) {
        // The cast is needed because `isalnum` is undefined for negative values, which a plain
        // `char` may hold for non-ASCII bytes.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_' && c != ':' &&
            c != '/') {
            return false;
        }
    }
    return true;
}

// One connected page. Its members are touched only on the socket's strand, so they need no lock.
// Callbacks handed to the rest of the host hold a weak pointer, so a late event or answer neither
// keeps a closed session alive nor reaches a destroyed one.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(tcp::socket&& socket, LoopbackServer::State& state, std::string label)
        : m_ws(std::move(socket)), m_state(state), m_label(std::move(label)) {}

    void run(const http::request<http::string_body>& request) {
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A longer message makes the read fail, which ends the session through `detach`.
        m_ws.read_message_max(LARGEST_MESSAGE);
        m_ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error) {
                self->on_open();
            }
        });
    }

    // Safe from any thread.
    void send(std::string text) {
        asio::post(m_ws.get_executor(),
                   [self = shared_from_this(), text = std::move(text)]() mutable {
                       self->m_queue.push_back(std::move(text));
                       // A WebSocket stream allows one write at a time. Size 1 after the push
                       // means that nothing was being written; otherwise the running write picks
                       // this message up when it completes.
                       if (self->m_queue.size() == 1) {
                           self->write_next();
                       }
                   });
    }

private:
    // Registers the page under its label before reading anything, so a refused label never gets to
    // make a call.
    void on_open() {
        std::weak_ptr<WebSocketSession> weak = shared_from_this();
        auto attached = m_state.options.events->attach_window(
            m_label,
            [weak](const std::string& event, std::uint64_t listener, const ordered_json& payload) {
                if (auto self = weak.lock()) {
                    ordered_json message = ordered_json::object();
                    message["event"] = event;
                    message["listener"] = listener;
                    message["payload"] = payload;
                    self->send(dump_json(message));
                }
            });
        if (!attached) {
            ordered_json message{{"error", attached.error().message}};
            send(dump_json(message));
            // Closing waits until the queue is empty, so the page receives the error first.
            // Setting the flag after `send` is early enough: the posted write runs on this strand,
            // after this handler returns.
            m_closing = true;
            return;
        }
        m_attached = true;
        if (m_state.options.on_page) {
            m_state.options.on_page(m_label, true);
        }
        // Before any answer: a page that has called the host knows the overrides.
        ordered_json overrides = ordered_json::object();
        overrides["endpoints"] = m_state.options.endpoints;
        send(dump_json(overrides));
        // Reading starts only here, which puts the overrides in the queue ahead of any answer.
        read_next();
    }

    void read_next() {
        m_ws.async_read(m_buffer,
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) {
                                self->detach();
                                return;
                            }
                            // The text is copied out before the buffer is consumed, and the next
                            // read starts only after `on_message` returns, so a single buffer is
                            // enough.
                            self->on_message(beast::buffers_to_string(self->m_buffer.data()));
                            self->m_buffer.consume(self->m_buffer.size());
                            self->read_next();
                        });
    }

    // Hands one call to the host. Answers may come later and in another order than the calls, so
    // each reply repeats the `id` of its message.
    void on_message(const std::string& text) {
        auto message = parse_json(text);
        if (!message || !message->root.is_object() || !message->root.contains("id") ||
            !message->root["id"].is_number_unsigned() || !message->root.contains("cmd") ||
            !message->root["cmd"].is_string()) {
            send(dump_json(ordered_json{{"error", "Malformed message: expected {id, cmd, args}"}}));
            return;
        }
        const std::uint64_t id = message->root["id"].get<std::uint64_t>();
        std::string name = message->root["cmd"].get<std::string>();
        // This moves out of `message`, so `id` and `name` have to be copied before it.
        JsonDocument args = std::move(*message).take_member("args");
        std::weak_ptr<WebSocketSession> weak = shared_from_this();
        m_state.options.handle_call(
            std::move(name), std::move(args), m_label, [weak, id](Result<ordered_json> answer) {
                // The page may have gone before its answer came; the answer is then dropped.
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                ordered_json reply = ordered_json::object();
                reply["id"] = id;
                if (answer) {
                    reply["ok"] = std::move(*answer);
                } else {
                    reply["error"] = answer.error().message;
                }
                self->send(dump_json(reply));
            });
    }

    // Writes the front message; the queue must not be empty. The message stays in the queue until
    // the write completes, because the buffer only points at its text. Pushing to the back of a
    // deque leaves that text in place.
    void write_next() {
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_queue.front()),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->m_queue.pop_front();
                             if (error) {
                                 // After a failed write the waiting messages are dropped.
                                 // Detaching the window is left to the read side.
                                 self->m_queue.clear();
                                 return;
                             }
                             if (!self->m_queue.empty()) {
                                 self->write_next();
                             } else if (self->m_closing) {
                                 // Capturing `self` keeps the session alive until the closing
                                 // handshake ends.
                                 self->m_ws.async_close(websocket::close_code::policy_error,
                                                        [self](beast::error_code) {});
                             }
                         });
    }

    void detach() {
        // The flag pairs each attach with one detach, and each `on_page` call with true with one
        // with false.
        if (m_attached) {
            m_attached = false;
            m_state.options.events->detach_window(m_label);
            if (m_state.options.on_page) {
                m_state.options.on_page(m_label, false);
            }
        }
    }

    websocket::stream<beast::tcp_stream> m_ws;
    LoopbackServer::State& m_state;
    std::string m_label;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;
    bool m_attached = false;
    bool m_closing = false;
};

// One HTTP connection, handled strictly in turn: `read_next`, `on_request`, `respond`, then
// `read_next` again if the connection is kept. When no new operation is started, the last handler
// releases the session and the socket closes.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, LoopbackServer::State& state)
        : m_stream(std::move(socket)), m_state(state) {}

    void run() { read_next(); }

private:
    void read_next() {
        // Clears the headers and body of the previous request. `m_buffer` is kept, since it may
        // already hold the start of the next one.
        m_request = {};
        // The limit also covers the idle wait between two requests on a kept connection.
        m_stream.expires_after(std::chrono::seconds(60));
        http::async_read(m_stream,
                         m_buffer,
                         m_request,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error) {
                                 self->on_request();
                             }
                         });
    }

    // Chooses the answer by the first rule that matches, so the order counts: upgrade, token,
    // method, test paths, assets, then page files. Each branch must respond once or hand the
    // socket over, or the connection would stall.
    void on_request() {
        const ServerOptions& options = m_state.options;
        const TokenSource token = token_of(m_request, options.token);
        const std::string target(view(m_request.target()));
        // The query is cut off before decoding, so an encoded question mark stays in the path:
        // "/a%3Fb?x=1" gives "/a?b".
        const std::string path = percent_decode(target.substr(0, target.find('?')));
        if (websocket::is_upgrade(m_request)) {
            const std::string label = query_value(target, "label");
            const std::string origin(view(m_request[http::field::origin]));
            const bool same_origin = origin == fmt::format("http://localhost:{}", m_state.port) ||
                                     origin == fmt::format("http://127.0.0.1:{}", m_state.port);
            if (token == TokenSource::None || !same_origin || path != "/bridge" ||
                !valid_label(label)) {
                respond(http::status::forbidden, "text/plain", "Forbidden\n");
                return;
            }
            // Ends the 60-second HTTP limit; the WebSocket session sets its own timeouts in `run`.
            m_stream.expires_never();
            // `m_stream` has no socket after this, so nothing may be sent through it and the
            // branch must return.
            std::make_shared<WebSocketSession>(m_stream.release_socket(), m_state, label)
                ->run(m_request);
            return;
        }
        if (token == TokenSource::None) {
            respond(http::status::forbidden, "text/plain", "Forbidden\n");
            return;
        }
        const bool reads =
            m_request.method() == http::verb::get || m_request.method() == http::verb::head;
        const bool test_path = path.starts_with(TEST_PREFIX);
        // POST is accepted under "/__test/" only; other methods besides GET and HEAD get 405
        // everywhere.
        if (!reads && !(test_path && m_request.method() == http::verb::post)) {
            respond(http::status::method_not_allowed, "text/plain", "Method not allowed\n");
            return;
        }
        // The more specific prefixes come before the general test branch, which would otherwise
        // take their paths. A POST to them still ends up there.
        if (path.starts_with(DRIVER_PREFIX) && reads) {
            serve(options.driver_root, path.substr(DRIVER_PREFIX.size()), token);
            return;
        }
        if (path.starts_with(HARNESS_PREFIX) && reads && !options.harness_root.empty()) {
            serve(options.harness_root, path.substr(HARNESS_PREFIX.size()), token);
            return;
        }
        if (path == "/__test/endpoints" && reads) {
            respond(http::status::ok, "application/json", dump_json(options.endpoints));
            return;
        }
        if (test_path) {
            // This 404 stands when no `control` callback is set.
            ControlAnswer answer{404, {{"error", fmt::format("Unknown test endpoint: {}", path)}}};
            if (options.control) {
                answer = options.control(ControlRequest{
                    std::string(view(m_request.method_string())), path, target, m_request.body()});
            }
            respond(static_cast<http::status>(answer.status),
                    "application/json",
                    dump_json(answer.body));
            return;
        }
        if (path.rfind("/asset/", 0) == 0) {
            // Asset URLs carry an absolute local path; only the test run's folders are served.
            const std::filesystem::path file =
                std::filesystem::path(path.substr(6)).lexically_normal();
            if (!host::path_inside_roots(file, options.file_roots)) {
                respond(http::status::forbidden, "text/plain", "Forbidden\n");
                return;
            }
            send_file(file, token);
            return;
        }
        serve(options.root, path.substr(1), token);
    }

    /// A file of a page folder; routes of a single-page interface fall back to its page.
    void serve(const std::filesystem::path& root, const std::string& inside, TokenSource token) {
        const std::filesystem::path relative =
            std::filesystem::path(inside.empty() ? "index.html" : inside).lexically_normal();
        // An absolute path would replace `root` when joined, and a leading ".." would climb out of
        // it. After normalizing, ".." can only remain at the front, so "a/../../b" is caught as
        // "../b".
        if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
            respond(http::status::not_found, "text/plain", "Not found\n");
            return;
        }
        std::filesystem::path file = root / relative;
        // "settings/" and a missing "settings/models" get the page, whereas a missing "app.js" has
        // an extension and gives 404, so a broken script link is not answered with HTML.
        if (relative.filename().empty() ||
            (!std::filesystem::exists(file) && !relative.has_extension())) {
            file = root / "index.html";
        }
        send_file(file, token);
    }

    void send_file(const std::filesystem::path& file, TokenSource token) {
        auto content = read_file(file);
        if (!content) {
            respond(http::status::not_found, "text/plain", "Not found\n");
            return;
        }
        respond(
            http::status::ok, mime_type(file), std::move(*content), token == TokenSource::Query);
    }

    void
    respond(http::status status, std::string_view type, std::string body, bool set_cookie = false) {
        // The write only refers to the response, so its handler shares ownership until all bytes
        // are out.
        auto response =
            std::make_shared<http::response<http::string_body>>(status, m_request.version());
        response->set(http::field::content_type, std::string(type));
        // Keeps the browser from reusing a stored copy, so each load reads the file again.
        response->set(http::field::cache_control, "no-store");
        response->set("Content-Security-Policy", m_state.options.content_security_policy);
        if (set_cookie) {
            // "Path=/" sends the cookie with every path, "/bridge" included; "HttpOnly" hides it
            // from page scripts.
            response->set(http::field::set_cookie,
                          fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                      COOKIE_NAME,
                                      m_state.options.token));
        }
        response->keep_alive(m_request.keep_alive());
        if (m_request.method() == http::verb::head) {
            // HEAD announces the length that GET would have, but sends no body.
            response->content_length(body.size());
        } else {
            response->body() = std::move(body);
            response->prepare_payload();
        }
        http::async_write(
            m_stream,
            *response,
            [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                if (!error && response->keep_alive()) {
                    // The next read starts only after the write, because `read_next` replaces
                    // `m_request`.
                    self->read_next();
                } else {
                    beast::error_code ignored;
                    self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                }
            });
    }

    beast::tcp_stream m_stream;
    LoopbackServer::State& m_state;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
};

// Accepts one connection, starts its session and queues the next accept. The new strand lets
// several threads run `io` while the handlers of one connection never overlap.
void accept_next(LoopbackServer::State& state) {
    state.acceptor.async_accept(asio::make_strand(state.io),
                                [&state](beast::error_code error, tcp::socket socket) {
                                    if (error) {
                                        return;
                                    }
                                    std::make_shared<HttpSession>(std::move(socket), state)->run();
                                    accept_next(state);
                                });
}

}  // namespace

LoopbackServer::LoopbackServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

LoopbackServer::~LoopbackServer() {
    stop();
}

// Makes every `run` return, then waits for the threads. A second call does nothing more, so the
// destructor may follow an explicit `stop`. It must not be called from a server thread, which
// cannot join itself.
void LoopbackServer::stop() {
    m_state->io.stop();
    for (auto& thread : m_state->threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

// Opens the port and returns a running server, or the first error: each step is skipped once one
// has failed. `threads` must be at least 1, or no handler ever runs.
Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(ServerOptions options, int threads) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    beast::error_code error;
    // Loopback only: nothing outside this machine can reach the bridge.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), state->options.port);
    state->acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Lets a restarted host bind a port whose old connections are still in TIME_WAIT.
        state->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        state->acceptor.bind(endpoint, error);
    }
    if (!error) {
        state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return fail(fmt::format(
            "Failed to listen on 127.0.0.1:{}: {}", state->options.port, error.message()));
    }
    state->port = state->acceptor.local_endpoint().port();
    // Comes before the threads start, because `run` returns at once when there is no work pending.
    accept_next(*state);
    for (int i = 0; i < threads; ++i) {
        // The pointer stays valid when `state` is moved into the server below, since only the
        // owner changes and not the address.
        state->threads.emplace_back([io = &state->io] { io->run(); });
    }
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
}

std::uint16_t LoopbackServer::port() const {
    return m_state->port;
}

// Blocks until SIGINT, SIGTERM or the end of standard input. It only returns; the server keeps
// running until `stop` or the destructor.
void LoopbackServer::wait() {
    asio::io_context signals_io;
    asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    // A plain bool is enough: the handler runs inside `signals_io.poll()` on this same thread.
    bool stop = false;
    signals.async_wait([&stop](beast::error_code, int) { stop = true; });
    // Standard input closing (the test runner went away) also ends the host.
    while (!stop) {
        signals_io.poll();
        pollfd in{0, POLLIN, 0};
        // The 100 ms limit bounds how long a signal can go unnoticed. Input that does arrive is
        // read and thrown away, so that it does not make `poll` return at once every time.
        if (::poll(&in, 1, 100) > 0) {
            char buffer[256];
            if (::read(0, buffer, sizeof buffer) <= 0) {
                break;
            }
        }
    }
}

}  // namespace vellaris::test_host
