#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

/// What a link card shows of a page.
struct UrlMetadata {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::string> url;
};

/// {title, description, image, url} in that order, absent values as null.
ordered_json to_json(const UrlMetadata& metadata);

/// The largest page read; one byte more fails the preview.
inline constexpr std::size_t URL_METADATA_MAX_BODY = 2'097'152;

/// The metadata of a page fetched from `url`: its meta tags (the first
/// non-empty value of each lower-cased `name` or `property` wins), its title
/// element, else the host without "www.". `image` and `url` are resolved
/// against `url` as requested. Fails only when `url` is not an absolute URL.
Result<UrlMetadata> extract_url_metadata(std::string_view url, std::string body);

/// Fetches `url` (http and https only, never a local or private address,
/// at most URL_METADATA_MAX_BODY bytes) and extracts its metadata.
Result<UrlMetadata> fetch_url_metadata(std::string_view url);

/// `fetch_url_metadata` {url} → UrlMetadata, on the blocking pool.
void register_url_metadata_commands(CommandTable& table);

}  // namespace vellaris::host
