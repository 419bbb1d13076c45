#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellaris {

/// The parts of an absolute URL, as written (nothing decoded). The scheme is
/// lower-cased; `authority` is present when the URL has "//".
struct UrlParts {
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

/// Splits `text` when it parses as an absolute URL: a scheme (a letter, then
/// letters, digits, "+", "-" or "."), a colon, and for the special web
/// schemes a non-empty host. Anything else is not a URL.
std::optional<UrlParts> parse_url(std::string_view text);

/// Decodes %XX sequences; a malformed sequence stays as written.
std::string percent_decode(std::string_view text);

/// Encodes every byte as %XX (upper-case hex) but ASCII letters, digits,
/// "-", ".", "_", "~" and the characters of `also_kept`.
std::string percent_encode(std::string_view text, std::string_view also_kept = {});

/// The URL with its path replaced and its query dropped; the fragment stays.
std::string with_path(const UrlParts& url, std::string_view path);

}  // namespace vellaris
