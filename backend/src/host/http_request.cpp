#include "host/http_request.hpp"

#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include "host/http_service.hpp"

namespace vellaris::host {
namespace {

static_assert(CURL_LOCK_DATA_LAST <= 8, "one lock for each kind of shared data");

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionShare*>(self)->lock_of(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionShare*>(self)->lock_of(data).unlock();
}

constexpr std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

bool is_refused_ipv4(std::uint32_t address) {
    struct Range {
        std::uint32_t base;
        int bits;
    };
    static constexpr Range REFUSED[] = {
        {ipv4(0, 0, 0, 0), 8},       // "this network", unspecified
        {ipv4(10, 0, 0, 0), 8},      // private
        {ipv4(100, 64, 0, 0), 10},   // shared (carrier-grade NAT)
        {ipv4(127, 0, 0, 0), 8},     // loopback
        {ipv4(169, 254, 0, 0), 16},  // link-local, cloud metadata
        {ipv4(172, 16, 0, 0), 12},   // private
        {ipv4(192, 168, 0, 0), 16},  // private
        {ipv4(224, 0, 0, 0), 4},     // multicast
        {ipv4(240, 0, 0, 0), 4},     // reserved, broadcast
    };
    for (const Range& range : REFUSED) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.bits);
        if ((address & mask) == range.base) {
            return true;
        }
    }
    return false;
}

bool is_refused_ipv6(const in6_addr& address) {
    const std::uint8_t* b = address.s6_addr;
    bool zero_prefix = true;  // the first 80 bits
    for (int i = 0; i < 10; ++i) {
        zero_prefix = zero_prefix && b[i] == 0;
    }
    const auto embedded = [&] {
        return ipv4(b[12], b[13], b[14], b[15]);
    };
    if (zero_prefix && b[10] == 0xFF && b[11] == 0xFF) {
        return is_refused_ipv4(embedded());  // IPv4-mapped
    }
    if (zero_prefix && b[10] == 0 && b[11] == 0) {
        // "::" and "::1" themselves, else IPv4-compatible.
        const std::uint32_t low = embedded();
        return low <= 1 || is_refused_ipv4(low);
    }
    return b[0] == 0xFF                                 // multicast
           || (b[0] & 0xFE) == 0xFC                     // unique local
           || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);  // link-local
}

struct Transfer {
    const HttpGetRequest& request;
    HttpGetResponse response;
    std::optional<std::string> refused;
    bool too_large = false;
};

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->request.destinations == Destinations::PublicOnly) {
        if (auto refused = refused_address(&address->addr, address->addrlen)) {
            transfer->refused = std::move(refused);
            return CURL_SOCKET_BAD;
        }
    }
    // Not inherited by the programs the application starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view chunk(data, size * count);
    if (transfer->request.sink) {
        transfer->request.sink(chunk);
        return chunk.size();
    }
    if (transfer->response.body.size() + chunk.size() > transfer->request.max_body) {
        transfer->too_large = true;
        return 0;  // ends the transfer
    }
    transfer->response.body.append(chunk);
    return chunk.size();
}

}  // namespace

Result<std::unique_ptr<ConnectionShare>> ConnectionShare::create() {
    ensure_curl_global();
    std::unique_ptr<ConnectionShare> share(new ConnectionShare());
    share->m_share = curl_share_init();
    if (share->m_share == nullptr) {
        return fail("Could not create the HTTP client's connection share");
    }
    CURLSH* handle = share->m_share;
    for (const CURLSHcode code : {
             curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &lock_share),
             curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlock_share),
             curl_share_setopt(handle, CURLSHOPT_USERDATA, share.get()),
             curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
             curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
         }) {
        if (code != CURLSHE_OK) {
            return fail(fmt::format("Could not create the HTTP client's connection share: {}",
                                    curl_share_strerror(code)));
        }
    }
    return share;
}

ConnectionShare::~ConnectionShare() {
    if (m_share != nullptr) {
        curl_share_cleanup(m_share);
    }
}

std::optional<std::string> refused_address(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        if (!is_refused_ipv4(ntohl(v4.sin_addr.s_addr))) {
            return std::nullopt;
        }
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text);
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        if (!is_refused_ipv6(v6.sin6_addr)) {
            return std::nullopt;
        }
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return std::string(text);
    }
    // No other family reaches the network.
    return "an address of family " + std::to_string(address->sa_family);
}

Result<HttpGetResponse> http_get(const HttpGetRequest& request) {
    ensure_curl_global();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
        return fail(fmt::format("error sending request for url ({}): could not create a transfer",
                                request.url));
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    for (const std::string& header : request.headers) {
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    }
    Transfer transfer{request, {}, std::nullopt, false};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (!request.user_agent.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, request.fail_on_error_status ? 1L : 0L);
    if (request.no_proxy) {
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    }
    if (request.share != nullptr) {
        curl_easy_setopt(handle, CURLOPT_SHARE, request.share->handle());
    }
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    if (code == CURLE_OK) {
        return std::move(transfer.response);
    }
    if (transfer.too_large) {
        return fail(request.body_too_large);
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        return fail(
            fmt::format("HTTP status {} for url ({})", transfer.response.status, request.url));
    }
    // A refused address fails the connection; any other failure came after it.
    if (transfer.refused) {
        return fail(
            fmt::format("Refused to fetch a local or private address: {}", *transfer.refused));
    }
    return fail(fmt::format("error sending request for url ({}): {}",
                            request.url,
                            error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
}

}  // namespace vellaris::host
