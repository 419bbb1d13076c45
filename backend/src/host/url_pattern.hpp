#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::host {

/// A URL as libcurl reads it: the same reading decides the scope and the request.
struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case; empty for URLs without an authority (mailto:)
    std::optional<unsigned> port;
};

/// Reads `url`; answers "Invalid URL: {url}" when libcurl cannot.
Result<ParsedUrl> parse_url(std::string_view url);

/// One URL scope entry: "*" (any URL), "<scheme>:*" (any URL of that scheme),
/// "<scheme>://<host or *>[:<port or *>][/…*]".
class UrlPattern {
public:
    static Result<UrlPattern> parse(std::string_view pattern);

    bool matches(const ParsedUrl& url) const;
    const std::string& text() const { return m_text; }

private:
    UrlPattern() = default;

    std::string m_text;
    bool m_any_url = false;
    std::string m_scheme;
    bool m_any_authority = false;  // "<scheme>:*"
    std::string m_host;            // "*" for any host
    std::string m_port;            // "*" any port, "" the scheme's default only
};

}  // namespace vellaris::host
