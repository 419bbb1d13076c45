#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/event_hub.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::test_host {

/// Runs one call from a page: a back-end command or a "plugin:" call.
using CallHandler = std::function<void(std::string name,
                                       JsonDocument args,
                                       std::string window_label,
                                       std::function<void(Result<ordered_json>)> reply)>;

/// A request to the test's own endpoints under /__test/.
struct ControlRequest {
    std::string method;  // "GET", "POST", …
    std::string path;    // "/__test/recorded"
    std::string target;  // the path with its query
    std::string body;
};

/// The answer: an HTTP status and a JSON body ({"error": "…"} for a refusal).
struct ControlAnswer {
    unsigned status = 200;
    ordered_json body;
};

struct ServerOptions {
    std::filesystem::path root;                     // the pages: ui/dist or the test page
    std::filesystem::path driver_root;              // served at /__test/driver/
    std::filesystem::path harness_root;             // served at /__test/harness/ when set
    std::uint16_t port = 0;                         // 0: any free port
    std::vector<std::filesystem::path> file_roots;  // the folders /asset/ may serve
    std::string token;                              // every request must carry it
    std::string content_security_policy;
    host::EventHub* events = nullptr;
    CallHandler handle_call;
    /// Answers /__test/* (the endpoints, driver and harness pages excepted).
    std::function<ControlAnswer(const ControlRequest&)> control;
    /// A page with this label connected (true) or left (false).
    std::function<void(const std::string& label, bool connected)> on_page;
    ordered_json endpoints = ordered_json::object();  // the run's address overrides
};

/// An HTTP and WebSocket server on 127.0.0.1 that pages reach as
/// http://localhost:PORT. Every request carries the run's token (query
/// `token` or the cookie set on the first page load); a WebSocket must come
/// from the same origin and names its window in the query `label`. Its first
/// message is {"endpoints": {...}}, the run's address overrides, which
/// GET /__test/endpoints also answers. Only /__test/* takes POST.
class LoopbackServer {
public:
    static Result<std::unique_ptr<LoopbackServer>> start(ServerOptions options, int threads);
    ~LoopbackServer();

    std::uint16_t port() const;
    /// Blocks until SIGINT or SIGTERM, or until standard input closes.
    void wait();
    /// Stops the server's threads; its sockets and sessions live until it is destroyed,
    /// so a command answering late finds them still there.
    void stop();

    /// The server's sockets and threads, defined in its source file.
    struct State;

private:
    explicit LoopbackServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace vellaris::test_host
