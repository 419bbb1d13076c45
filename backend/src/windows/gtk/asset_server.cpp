/*
 * Helpers for answering page and asset requests: they pick an embedded asset's path, unpack it,
 * name its media type, work out the bytes a range header asks for, and turn an asset URL into a
 * local path. They keep no state between calls, and bad input comes back as an error or a default.
 */
#include "windows/gtk/asset_server.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "lib/shell/url_text.hpp"

namespace vellaris::windows::gtk {
namespace {

// Takes digits only: "12" gives 12, while "", "+5", "12a" and a number too large for 64 bits give
// nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string app_asset_path(std::string_view request_path) {
    if (request_path.empty() || request_path.back() == '/') {
        return "/index.html";
    }
    const auto slash = request_path.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? request_path : request_path.substr(slash + 1);
    // A last segment without a dot is taken for a page route: "/popout/external/1f" gets the index
    // page, while "/assets/app.js" keeps its path.
    if (last.find('.') == std::string_view::npos) {
        return "/index.html";
    }
    std::string path(request_path);
    if (path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    return path;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.original_size, '\0');
    // Holds the room in `out` before the call and the length written after it, so a result shorter
    // than recorded counts as damage too.
    std::size_t size = out.size();
    const auto status = BrotliDecoderDecompress(
        asset.size, asset.data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) {
        return fail(fmt::format("the embedded asset {} is damaged", asset.path));
    }
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES = {{
        {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},  {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},      {".otf", "font/otf"},          {".wasm", "application/wasm"},
        {".txt", "text/plain"},    {".mp3", "audio/mpeg"},        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    }};
    // The dot is part of each suffix, so ".js" does not match "a.mjs" and the order of the table
    // is free.
    for (const auto& [extension, type] : TYPES) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

// An empty optional means that no range applies, as with another unit or several ranges. An error
// means that a single range is malformed or cannot be met. Both ends of the range are inclusive.
Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size) {
    header = trim(header);
    if (!header.starts_with("bytes=")) {
        return std::optional<ByteRange>();
    }
    const std::string_view spec = trim(header.substr(6));
    if (spec.find(',') != std::string_view::npos) {
        return std::optional<ByteRange>();
    }
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) {
        return fail("malformed range");
    }
    const std::string_view first_text = trim(spec.substr(0, dash));
    const std::string_view last_text = trim(spec.substr(dash + 1));
    if (first_text.empty()) {
        // "bytes=-N": the last N bytes.
        const auto suffix = parse_number(last_text);
        if (!suffix || *suffix == 0 || size == 0) {
            return fail("unsatisfiable range");
        }
        // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole, 0 to 999.
        const std::uint64_t length = std::min(*suffix, size);
        return std::optional(ByteRange{size - length, size - 1});
    }
    const auto first = parse_number(first_text);
    // With a size of 0 every start is refused here, so `size - 1` below cannot wrap.
    if (!first || *first >= size) {
        return fail("unsatisfiable range");
    }
    std::uint64_t last = size - 1;
    if (!last_text.empty()) {
        const auto asked = parse_number(last_text);
        if (!asked || *asked < *first) {
            return fail("unsatisfiable range");
        }
        // An end past the last byte is cut: "900-5000" of 1000 bytes gives 900 to 999.
        last = std::min(*asked, size - 1);
    }
    return std::optional(ByteRange{*first, last});
}

Result<std::string> asset_url_path(std::string_view url) {
    const auto parts = shell::parse_url(url);
    if (!parts || parts->scheme != ASSET_SCHEME) {
        return fail(fmt::format("not an asset URL: {}", url));
    }
    std::string path = shell::percent_decode(parts->path);
    // "asset://localhost/%2Fhome%2Fa.png" decodes to "//home/a.png".
    while (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        path.erase(path.begin());
    }
    // Checked after decoding, since "%00" becomes a NUL only then, and C calls would end the path
    // at it.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return fail(fmt::format("not a local path: {}", path));
    }
    return path;
}

}  // namespace vellaris::windows::gtk
