#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "lib/result.hpp"

namespace vellaris::host {

/// DNS answers and open connections kept between requests of one kind: one
/// easy handle per request, this shared by all of them, with a lock per kind
/// of data so concurrent requests may use it.
class ConnectionShare {
public:
    /// libcurl's text when the share cannot be made.
    static Result<std::unique_ptr<ConnectionShare>> create();
    ~ConnectionShare();
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    void* handle() const { return m_share; }
    /// The lock of one kind of shared data (libcurl's `curl_lock_data`).
    std::mutex& lock_of(std::size_t data) { return m_locks.at(data); }

private:
    ConnectionShare() = default;

    void* m_share = nullptr;
    std::array<std::mutex, 8> m_locks;
};

/// Which addresses a request may connect to.
enum class Destinations {
    Any,
    /// Refuses, at the moment of connecting (so after every redirect and DNS
    /// answer), every address of this machine or its networks: see
    /// `refused_address`.
    PublicOnly,
};

struct HttpGetRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds total_timeout{0};  // zero: none
    long max_redirects = 10;
    /// The schemes allowed on the first request and on every redirect.
    std::string protocols = "http,https";
    std::size_t max_body = std::size_t{16} << 20;
    /// The failure answered when the body would pass `max_body`.
    std::string body_too_large = "The response is too large";
    /// A final status from 400 to 599 fails before any of its body is read.
    bool fail_on_error_status = false;
    Destinations destinations = Destinations::Any;
    /// Ignores the proxy settings of the environment, so every connection is
    /// one the address check saw.
    bool no_proxy = false;
    ConnectionShare* share = nullptr;
    /// Takes the body chunk by chunk in place of the answer's `body`.
    std::function<void(std::string_view)> sink;
};

struct HttpGetResponse {
    long status = 0;
    std::string body;
};

/// One blocking GET with libcurl: redirects followed up to the limit, TLS
/// peers and host names verified against the system's CA store. Failures:
/// "Refused to fetch a local or private address: {address}", the request's
/// `body_too_large`, "HTTP status {n} for url ({url})", or
/// "error sending request for url ({url}): {libcurl's text}".
Result<HttpGetResponse> http_get(const HttpGetRequest& request);

/// The address's text when a request to outside URLs must not connect to it:
/// loopback, unspecified, link-local, private and shared (10/8, 172.16/12,
/// 192.168/16, 100.64/10, fc00::/7), multicast and reserved (224/4, 240/4,
/// ff00::/8). IPv6 forms that carry an IPv4 address (mapped, compatible) are
/// judged by it.
std::optional<std::string> refused_address(const sockaddr* address, socklen_t length);

}  // namespace vellaris::host
