#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/path_glob.hpp"
#include "lib/regex.hpp"
#include "lib/result.hpp"
#include "windows/gtk/assets/embedded_assets.hpp"

namespace vellaris::windows::gtk {

/// The custom scheme the interface's pages come from; every window shares
/// the origin "vellaris-ui://localhost".
inline constexpr std::string_view APP_SCHEME = "vellaris-ui";
inline constexpr std::string_view APP_ORIGIN = "vellaris-ui://localhost";
/// The scheme that serves local files by path.
inline constexpr std::string_view ASSET_SCHEME = "asset";

/// The table path for a requested path: routes without an extension in their
/// last part fall back to "/index.html".
std::string app_asset_path(std::string_view request_path);

/// The asset's bytes, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

/// The media type for an asset path, by its extension.
std::string_view mime_type_for(std::string_view path);

/// An inclusive byte range of a file.
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;
};

/// Reads one "bytes=" range of a Range header against a file of `size` bytes.
/// No value: the header asks for something this server does not serve
/// (several ranges or another unit), so the whole file is sent. An error:
/// the range cannot be satisfied.
Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size);

/// How one asset request is answered for a file of `size` bytes.
struct AssetReply {
    int status = 200;  ///< 200, 206, or 416 when the range cannot be satisfied
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    /// The reply runs to the end of the file, so it can stream from the open
    /// file; otherwise the bytes are read (at most LONGEST_MIDDLE_RANGE).
    bool to_end = true;
    std::string content_range;  ///< the Content-Range value, empty for 200
};

/// A range that stops before the end of the file is cut to this many bytes;
/// a player asks again for the rest.
inline constexpr std::uint64_t LONGEST_MIDDLE_RANGE = 8ULL * 1024 * 1024;

/// Plans the reply to a request with an optional Range header.
AssetReply plan_asset_reply(std::optional<std::string_view> range_header, std::uint64_t size);

/// Whether the asset protocol may serve `path`: its folded form (".." and
/// "." removed) matches the asset scope.
bool asset_path_allowed(const Regex& scope, std::string_view path);

/// The local path named by an asset URL ("asset://localhost/%2Fhome%2F…").
Result<std::string> asset_url_path(std::string_view url);

}  // namespace vellaris::windows::gtk
