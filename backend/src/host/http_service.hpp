#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/capability.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

/// The HTTP client for pages: libcurl with one cookie jar shared by every
/// request, http and https only, and every redirect target checked against
/// the same scope as the first URL. Bodies stream in chunks through a bounded
/// queue, so a large download never sits in memory whole.
///
/// fetch {method, url, headers: [[name, value]], body?: base64} → rid;
/// fetch_send {rid} → {status, statusText, url, headers, rid};
/// fetch_read_body {rid} → {data: base64, done}; fetch_cancel / fetch_cancel_body {rid}.
class HttpClient {
public:
    /// Keeps a copy of `check`: transfers may end after the caller's copy is gone.
    explicit HttpClient(const CapabilityCheck& check);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Result<std::uint64_t> fetch(HttpRequest request);
    Result<ordered_json> send(std::uint64_t rid);
    Result<ordered_json> read_body(std::uint64_t rid);
    void cancel(std::uint64_t rid);

    struct Transfer;
    struct Shared;

private:
    std::shared_ptr<Transfer> find(std::uint64_t rid);

    std::shared_ptr<Shared> m_shared;
    std::mutex m_mutex;
    std::uint64_t m_next_rid = 1;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> m_transfers;
};

}  // namespace vellaris::host
