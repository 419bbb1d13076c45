/*
 * Splits absolute URLs into their parts, puts them together again with another path, and converts
 * text to and from percent-encoding. Parsing cuts from the outside in: scheme, fragment, query,
 * then authority, and what remains is the path. The parts stay encoded as they were written, so a
 * caller that wants plain text decodes each part after the split, when a decoded "/" or "?" can no
 * longer shift a boundary.
 */
#include "lib/url_text.hpp"

#include <array>

#include "lib/text.hpp"

namespace vellaris {
namespace {

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Schemes whose URLs cannot parse without a host (the WHATWG "special" ones but file).
bool needs_host(std::string_view scheme) {
    constexpr std::array<std::string_view, 5> SCHEMES = {"http", "https", "ws", "wss", "ftp"};
    for (const auto s : SCHEMES) {
        if (s == scheme) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text.front())) {
        return std::nullopt;
    }
    std::size_t colon = 1;
    while (colon < text.size() && is_scheme_char(text[colon])) {
        ++colon;
    }
    if (colon >= text.size() || text[colon] != ':') {
        return std::nullopt;
    }
    UrlParts url;
    for (const char c : text.substr(0, colon)) {
        url.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view rest = text.substr(colon + 1);
    // The fragment goes first because it may itself contain "?": "a#b?c" has the fragment "b?c"
    // and no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        // Without a slash, `slash` is npos and the whole rest is the authority, with an empty
        // path.
        url.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    url.path = std::string(rest);
    if (needs_host(url.scheme)) {
        const std::string authority = url.authority.value_or("");
        std::string_view host = authority;
        if (const auto at = host.rfind('@'); at != std::string_view::npos) {
            host.remove_prefix(at + 1);
        }
        if (host.empty() || host.front() == ':') {
            return std::nullopt;
        }
    }
    return url;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" with fewer than two characters after it
        // is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, which is "/". Decoded output is not scanned again,
                // so "%252F" becomes "%2F".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string percent_encode(std::string_view text, std::string_view also_kept) {
    constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be negative, and shifting it would give a wrong index into HEX; as
        // unsigned, 0xE9 splits into 14 and 9 and gives "%E9".
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = is_ascii_alpha(c) || (byte >= '0' && byte <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' ||
                          also_kept.find(c) != std::string_view::npos;
        if (kept) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

// `path` is added as given, so the caller must encode it and supply its leading slash.
std::string with_path(const UrlParts& url, std::string_view path) {
    std::string out = url.scheme + ":";
    if (url.authority) {
        out += "//" + *url.authority;
    }
    out += path;
    if (url.fragment) {
        out += "#" + *url.fragment;
    }
    return out;
}

}  // namespace vellaris
