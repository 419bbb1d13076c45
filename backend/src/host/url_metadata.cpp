/*
 * Turns a web page into the title, description, image and address of a link card.
 * fetch_url_metadata parses the URL, obtains the connection share, downloads the page and passes
 * the body to extract; extract_url_metadata joins at that last step with a body the caller already
 * holds. extract decodes the body, gathers the meta tags into one table and looks each field up
 * there in order of preference. The same PreviewUrl serves as request address, base for relative
 * links and source of the fallback title. The share outlives a call and is made on first use under
 * a mutex.
 */
#include "host/url_metadata.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "host/http_request.hpp"
#include "host/http_service.hpp"
#include "host/preview_scan.hpp"
#include "lib/text.hpp"
#include "markdown/notes/html_entities.hpp"

namespace vellaris::host {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";
// Catches an accidental edit, such as a lost space where the two literals join; a deliberate
// change must update the count too.
static_assert(USER_AGENT.size() == 117);
constexpr long MAX_REDIRECTS = 10;

struct FetchUrlMetadataArgs {
    std::string url;
    static constexpr auto FIELDS = std::make_tuple(field("url", &FetchUrlMetadataArgs::url));
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// `lower` is lower case already.
bool equals_ascii_caseless(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    // Only `text` is folded, and only A to Z, so "Content" equals "content" while bytes outside
    // ASCII must match exactly.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    // libcurl allocated `text`, so it is copied first and then released with curl_free, not free
    // or delete.
    std::string out(text);
    curl_free(text);
    return out;
}

/// An absolute URL, parsed once; relative values resolve against it.
class PreviewUrl {
public:
    static Result<PreviewUrl> parse(std::string_view input) {
        // Leading and trailing controls and spaces are not part of a URL.
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
            input.remove_prefix(1);
        }
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
            input.remove_suffix(1);
        }
        // Checked before libcurl sees the text, so "example.com/a" gets this message: the scan
        // meets '/' before a ':' and finds no scheme.
        if (!has_scheme(input)) {
            return fail("relative URL without a base");
        }
        UrlHandle handle(curl_url(), &curl_url_cleanup);
        if (!handle) {
            return fail("out of memory");
        }
        // libcurl wants a NUL-terminated string, which a string_view does not promise.
        const std::string text(input);
        const CURLUcode code =
            curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        if (code != CURLUE_OK) {
            return fail(curl_url_strerror(code));
        }
        return PreviewUrl(std::move(handle));
    }

    std::string text() const { return url_part(m_handle.get(), CURLUPART_URL).value_or(""); }
    std::optional<std::string> host() const { return url_part(m_handle.get(), CURLUPART_HOST); }

    /// `value` made absolute against this URL and serialised, or nothing.
    std::optional<std::string> resolve(const std::string& value) const {
        UrlHandle copy(curl_url_dup(m_handle.get()), &curl_url_cleanup);
        if (!copy ||
            curl_url_set(copy.get(), CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK) {
            return std::nullopt;
        }
        return url_part(copy.get(), CURLUPART_URL);
    }

private:
    explicit PreviewUrl(UrlHandle handle) : m_handle(std::move(handle)) {}

    static bool has_scheme(std::string_view text) {
        const auto is_alpha = [](char c) {
            // Setting bit 0x20 maps A-Z onto a-z, so one range test covers both cases.
            return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        };
        if (text.empty() || !is_alpha(text.front())) {
            return false;
        }
        for (const char c : text.substr(1)) {
            if (c == ':') {
                return true;
            }
            if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
                return false;
            }
        }
        return false;
    }

    UrlHandle m_handle;
};

std::string decoded(std::string_view raw, markdown::HtmlTextKind kind) {
    // References are decoded before trimming, so white space written as a reference at either end
    // goes too.
    return std::string(trim_white_space(markdown::decode_html_references(raw, kind)));
}

using MetaTable = std::unordered_map<std::string, std::string>;

MetaTable read_meta_table(std::string_view text) {
    MetaTable table;
    // Keys wait here until the whole tag is read, because `content` may stand before or after
    // `name` and `property`. A tag carrying both of those files its content under both keys.
    std::vector<std::string> keys;
    MetaTagScanner tags(text);
    for (const RegexMatch* tag = tags.next(); tag != nullptr; tag = tags.next()) {
        const std::string_view tag_text = text.substr(tag->start, tag->end - tag->start);
        keys.clear();
        std::optional<std::string> content;
        MetaAttributeScanner attributes(tag_text);
        for (const RegexMatch* attribute = attributes.next(); attribute != nullptr;
             attribute = attributes.next()) {
            // Most names in a crowded tag are none of the three, as their
            // lengths show before anything is compared.
            const std::size_t name_length = attribute->group_end(1) - attribute->group_start(1);
            // The lengths are those of "name" (4), "content" (7) and "property" (8); looking for
            // another attribute means adding its length here.
            if (name_length != 4 && name_length != 7 && name_length != 8) {
                continue;
            }
            const std::string_view name = attribute->group(tag_text, 1);
            const std::string_view value = attribute->group(tag_text, 2);
            if (equals_ascii_caseless(name, "name") || equals_ascii_caseless(name, "property")) {
                keys.push_back(ascii_lowercase(value));
            } else if (equals_ascii_caseless(name, "content")) {
                content = decoded(value, markdown::HtmlTextKind::AttributeValue);
            }
        }
        // A tag without usable content leaves no entry, so a later tag with the same key can still
        // supply the value.
        if (!content || content->empty()) {
            continue;
        }
        for (const std::string& key : keys) {
            // try_emplace keeps an existing entry, which is what makes the first tag on the page
            // win.
            table.try_emplace(key, *content);
        }
    }
    return table;
}

// The order of `keys` decides, not the order on the page: og:title beats twitter:title even when
// it comes later. The table holds no empty values, so a hit always has text.
std::optional<std::string> first_of(const MetaTable& table,
                                    std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (const auto it = table.find(std::string(key)); it != table.end()) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::string page_title(const MetaTable& table, std::string_view text, const PreviewUrl& url) {
    if (auto title = first_of(table, {"og:title", "twitter:title"})) {
        return *std::move(title);
    }
    if (const auto match = find_title_element(text)) {
        std::string title = decoded(match->group(text, 1), markdown::HtmlTextKind::Content);
        // A title element that is blank after decoding and trimming counts as missing, and the
        // host is used instead.
        if (!title.empty()) {
            return title;
        }
    }
    const auto host = url.host();
    if (!host) {
        return url.text();
    }
    // Host names compare without case; pages show them lower-cased.
    const std::string lower = ascii_lowercase(*host);
    std::string_view name = lower;
    while (name.substr(0, 4) == "www.") {
        name.remove_prefix(4);
    }
    return std::string(name);
}

UrlMetadata extract(const PreviewUrl& url, std::string body) {
    // `text` must live until the fields are built, since the scanners and the title match work on
    // views into it.
    const std::string text = decode_utf8_lossy(std::move(body));
    const MetaTable table = read_meta_table(text);
    // A value that cannot be resolved is kept as the page wrote it; an absent one stays absent.
    const auto resolved = [&url](std::optional<std::string> value) {
        if (value) {
            if (auto absolute = url.resolve(*value)) {
                return absolute;
            }
        }
        return value;
    };
    UrlMetadata metadata;
    metadata.title = page_title(table, text, url);
    metadata.description =
        first_of(table, {"og:description", "twitter:description", "description"});
    metadata.image = resolved(first_of(table, {"og:image", "twitter:image"}));
    metadata.url = resolved(first_of(table, {"og:url"}));
    return metadata;
}

// The previews' connections and DNS answers, kept for the process once made;
// a failure to make them is answered and the next call tries again.
Result<ConnectionShare*> preview_share() {
    ensure_curl_global();  // first, so libcurl is released after the share
    static std::mutex mutex;
    static std::unique_ptr<ConnectionShare> share;
    // The lock covers creation only. The returned pointer stays valid after it is released,
    // because a share once made is never replaced.
    std::lock_guard lock(mutex);
    if (!share) {
        auto made = ConnectionShare::create();
        if (!made) {
            return tl::make_unexpected(made.error());
        }
        share = std::move(*made);
    }
    return share.get();
}

Result<UrlMetadata> fetch_command(CommandCall& /*call*/, const FetchUrlMetadataArgs& args) {
    return fetch_url_metadata(args.url);
}

}  // namespace

ordered_json to_json(const UrlMetadata& metadata) {
    const auto or_null = [](const std::optional<std::string>& value) {
        return value ? ordered_json(*value) : ordered_json(nullptr);
    };
    ordered_json out = ordered_json::object();
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the answer.
    out["title"] = metadata.title;
    out["description"] = or_null(metadata.description);
    out["image"] = or_null(metadata.image);
    out["url"] = or_null(metadata.url);
    return out;
}

Result<UrlMetadata> extract_url_metadata(std::string_view url, std::string body) {
    auto parsed = PreviewUrl::parse(url);
    if (!parsed) {
        return tl::make_unexpected(parsed.error());
    }
    return extract(*parsed, std::move(body));
}

Result<UrlMetadata> fetch_url_metadata(std::string_view url) {
    // Parsing comes first, so a malformed URL fails before the share is made or a connection
    // opened.
    auto parsed = PreviewUrl::parse(url);
    if (!parsed) {
        return tl::make_unexpected(parsed.error());
    }
    auto share = preview_share();
    if (!share) {
        return tl::make_unexpected(share.error());
    }
    HttpGetRequest request;
    // The request uses the parsed URL written back as text, so the address fetched is the one that
    // was checked, without the trimmed controls and spaces.
    request.url = parsed->text();
    request.headers = {"Accept: */*"};
    request.user_agent = std::string(USER_AGENT);
    request.connect_timeout = 8s;
    request.total_timeout = 15s;
    request.max_redirects = MAX_REDIRECTS;
    request.max_body = URL_METADATA_MAX_BODY;
    // This text states the limit by hand: 2'097'152 is 2 × 1024 × 1024. Change it together with
    // URL_METADATA_MAX_BODY.
    request.body_too_large = "URL metadata response exceeded 2 MB";
    request.fail_on_error_status = true;
    // A link in a note must not reach this machine or its network: every
    // connection, redirects included, goes straight to a public address.
    request.destinations = Destinations::PublicOnly;
    // A proxy would open the connection to the page itself, and an address check made here would
    // see only the proxy's address.
    request.no_proxy = true;
    request.share = *share;
    auto response = http_get(request);
    if (!response) {
        return tl::make_unexpected(response.error());
    }
    // Relative links resolve against the URL as requested, even when redirects led to another
    // page.
    return extract(*parsed, std::move(response->body));
}

void register_url_metadata_commands(CommandTable& table) {
    // The handler holds its thread until the transfer ends, hence the blocking flag.
    table.add_async<FetchUrlMetadataArgs>("fetch_url_metadata", fetch_command, {.blocking = true});
}

}  // namespace vellaris::host
