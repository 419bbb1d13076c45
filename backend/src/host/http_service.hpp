#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/capability.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace vellaris::host {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

/// libcurl's process-wide set-up, done once and released at exit.
void ensure_curl_global();

/// The HTTP client for pages: libcurl with one cookie jar shared by every
/// request, http and https only, and every redirect target checked against
/// the same scope as the first URL. Bodies stream in chunks through a bounded
/// queue, so a large download never sits in memory whole.
///
/// fetch {method, url, headers: [[name, value]], body?: base64} → rid;
/// fetch_send {rid} → {status, statusText, url, headers, rid};
/// fetch_read_body {rid} → {data: base64, done}; fetch_cancel / fetch_cancel_body {rid}.
/// Each transfer runs as one job on the runtime's blocking pool.
class HttpClient {
public:
    /// Keeps a copy of `check`: transfers may end after the caller's copy is gone.
    HttpClient(const CapabilityCheck& check, Runtime& runtime);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Result<std::uint64_t> fetch(HttpRequest request);
    /// Starts the transfer; `reply` gets the head, or the failure before it,
    /// from the transfer's thread. Nothing waits meanwhile.
    void send(std::uint64_t rid, std::function<void(Result<ordered_json>)> reply);
    /// The same, waiting for the head; never from a thread of the runtime's pools.
    Result<ordered_json> send(std::uint64_t rid);
    Result<ordered_json> read_body(std::uint64_t rid);
    void cancel(std::uint64_t rid);
    /// Ends every transfer (at exit, before the runtime stops).
    void cancel_all();

    struct Transfer;
    struct Shared;

private:
    std::shared_ptr<Transfer> find(std::uint64_t rid);

    std::shared_ptr<Shared> m_shared;
    Runtime& m_runtime;
};

}  // namespace vellaris::host
