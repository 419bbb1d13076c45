/*
 * Decides whether a URL falls within a scope entry. parse_url lets libcurl split the URL into
 * scheme, host and port, while UrlPattern::parse splits the entry by hand into the same parts plus
 * wildcard flags; matches then compares the two. Both sides are lower-cased while parsing, so
 * matching is plain string comparison. The path takes no part in the decision.
 */
#include "host/url_pattern.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace vellaris::host {
namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes above 0x7F could become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return text;
}

struct UrlHandleFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view url) {
    const std::string text(url);
    std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
    // Embedded NUL bytes would let the checked text differ from the used one.
    if (!handle || text.find('\0') != std::string::npos ||
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK) {
        return fail(fmt::format("Invalid URL: {}", url));
    }
    ParsedUrl parsed;
    parsed.scheme = lower(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
    parsed.host = lower(url_part(handle.get(), CURLUPART_HOST).value_or(""));
    if (const auto port = url_part(handle.get(), CURLUPART_PORT)) {
        parsed.port = static_cast<unsigned>(std::stoul(*port));
    }
    return parsed;
}

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
    UrlPattern out;
    out.m_text = std::string(pattern);
    if (pattern == "*") {
        out.m_any_url = true;
        return out;
    }
    const auto colon = pattern.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return fail(fmt::format("Invalid URL pattern {}", pattern));
    }
    out.m_scheme = lower(std::string(pattern.substr(0, colon)));
    std::string_view rest = pattern.substr(colon + 1);
    if (rest == "*") {
        out.m_any_authority = true;
        return out;
    }
    if (rest.substr(0, 2) != "//") {
        return fail(fmt::format("Invalid URL pattern {}", pattern));
    }
    rest.remove_prefix(2);
    // The path part of a pattern may only be a wildcard: every pattern here
    // admits any path of its origin.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        if (rest.substr(slash) != "/*" && rest.substr(slash) != "/") {
            return fail(fmt::format("Invalid URL pattern {}", pattern));
        }
        rest = rest.substr(0, slash);
    }
    const auto port_colon = rest.rfind(':');
    if (port_colon != std::string_view::npos) {
        out.m_port = std::string(rest.substr(port_colon + 1));
        rest = rest.substr(0, port_colon);
    }
    out.m_host = lower(std::string(rest));
    if (out.m_host.empty()) {
        return fail(fmt::format("Invalid URL pattern {}", pattern));
    }
    // "https://*" admits every host on every port.
    if (out.m_host == "*" && port_colon == std::string_view::npos) {
        // Not `= "*"`: GCC 12 at -O3 reports a false -Wrestrict on that assignment.
        out.m_port.assign(1, '*');
    }
    return out;
}

// Tests run from the widest wildcard to the narrowest, and each later one relies on the fields
// parse filled for that form.
bool UrlPattern::matches(const ParsedUrl& url) const {
    if (m_any_url) {
        return true;
    }
    if (url.scheme != m_scheme) {
        return false;
    }
    if (m_any_authority) {
        return true;
    }
    if (url.host.empty() || (m_host != "*" && url.host != m_host)) {
        return false;
    }
    if (m_port == "*") {
        return true;
    }
    // An entry without a port admits only URLs that name none.
    if (m_port.empty()) {
        return !url.port.has_value();
    }
    return url.port.has_value() && std::to_string(*url.port) == m_port;
}

}  // namespace vellaris::host
