/*
 * Looks for a newer release at the configured endpoints, and later downloads and verifies the one
 * that was found. A check stores the release's url and signature in a table under a new numeric
 * id, and the caller names the update by that id from then on. A download looks the entry up,
 * streams the body through a BLAKE2b-512 hasher and passes the digest to the minisign
 * verification. The mutex covers the table and the id counter, and is not held during network
 * requests.
 */
#include "host/updater_service.hpp"

#include <array>
#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "host/base64.hpp"
#include "host/http_request.hpp"

namespace vellaris::host {
namespace {

// A minisign key or signature line: two algorithm bytes, an eight-byte key id, the key or
// signature.
constexpr std::size_t KEY_ID_SIZE = 8;
// 42 bytes in all, the last 32 being the raw Ed25519 key.
constexpr std::size_t PUBLIC_KEY_SIZE = 2 + KEY_ID_SIZE + 32;
// 74 bytes in all, the last 64 being the raw Ed25519 signature.
constexpr std::size_t SIGNATURE_SIZE = 2 + KEY_ID_SIZE + 64;
constexpr long MAX_REDIRECTS = 10;

using Digest = std::array<unsigned char, 64>;

tl::unexpected<Error> signature_error(std::string_view reason) {
    return fail(fmt::format("The update's signature does not verify: {}", reason));
}

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line. Blank lines in between are kept, because the callers pick lines by
// position.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A file with too few lines becomes an error here, so callers can treat it like a line with bad
// Base64.
Result<std::string> decode_line(const std::vector<std::string_view>& lines, std::size_t index) {
    if (lines.size() <= index) {
        return fail("missing line");
    }
    return base64_decode(lines[index]);
}

// Answers false both for a mismatch and for a key or context that could not be set up, so a setup
// failure never counts as verified.
bool ed25519_verify(std::string_view public_key,
                    std::string_view signature,
                    std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519,
                                    nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.data()),
                                    public_key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named here, and the message has to be given
    // whole in one EVP_DigestVerify call.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Both inputs are Base64 of a whole minisign text file whose key and signature lines are Base64
// again, hence the two rounds of decoding. The key file has a comment, then the key. The signature
// file has a comment, the signature, the trusted comment and the global signature, at indexes 0 to
// 3.
Result<void> verify_digest(std::string_view public_key_file,
                           std::string_view signature_file,
                           const Digest& digest) {
    auto key_text = base64_decode(public_key_file);
    // A key that fails to decode gives no lines, so decode_line fails and the one check below
    // covers both cases. The views point into key_text, which has to stay alive.
    const auto key_lines = key_text ? lines_of(*key_text) : std::vector<std::string_view>{};
    auto key = decode_line(key_lines, 1);
    if (!key || key->size() != PUBLIC_KEY_SIZE || key->substr(0, 2) != "Ed") {
        return signature_error("the configured public key is not a minisign public key");
    }
    auto signature_text = base64_decode(signature_file);
    if (!signature_text) {
        return signature_error("the signature is not valid Base64");
    }
    const auto lines = lines_of(*signature_text);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    auto signature = decode_line(lines, 1);
    auto global = decode_line(lines, 3);
    if (!signature || !global || signature->size() != SIGNATURE_SIZE || global->size() != 64 ||
        lines[2].substr(0, TRUSTED.size()) != TRUSTED) {
        return signature_error("the signature is not a minisign signature");
    }
    // Only the prehashed form: the legacy one would need the whole file in memory.
    if (signature->substr(0, 2) != "ED") {
        return signature_error("only prehashed (\"ED\") minisign signatures are accepted");
    }
    // Comparing the key ids gives a clearer reason for a wrong key; the proof itself comes from
    // the verification below.
    if (signature->substr(2, KEY_ID_SIZE) != key->substr(2, KEY_ID_SIZE)) {
        return signature_error("it was made with another key");
    }
    // Ten bytes are skipped here and in the signature, leaving 32 and 64. The size checks above
    // keep both in range.
    const std::string_view public_key = std::string_view(*key).substr(2 + KEY_ID_SIZE);
    const std::string_view raw_signature = std::string_view(*signature).substr(2 + KEY_ID_SIZE);
    // In the prehashed form the signed message is the 64-byte digest, not the file's own bytes.
    if (!ed25519_verify(
            public_key,
            raw_signature,
            std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()))) {
        return signature_error("the file does not match its signature");
    }
    // The trusted comment is signed together with the signature.
    const std::string signed_comment =
        std::string(raw_signature) + std::string(lines[2].substr(TRUSTED.size()));
    // The global signature covers the 64 raw signature bytes followed by the comment's text
    // without its prefix, so a comment cannot be moved to another signature.
    if (!ed25519_verify(public_key, *global, signed_comment)) {
        return signature_error("the trusted comment does not match its signature");
    }
    return {};
}

// Computes a BLAKE2b-512 digest piece by piece. One object serves one file: after finish() the
// context takes no more data.
struct Hasher {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free};
    Hasher() { EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr); }
    void add(std::string_view bytes) {
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    }
    Digest finish() {
        Digest digest{};
        unsigned int size = 0;
        EVP_DigestFinal_ex(context.get(), digest.data(), &size);
        return digest;
    }
};

// One GET of a configured address (a manifest, or the update's file into `sink`).
Result<HttpGetResponse> fetch(const std::string& url, Hasher* sink) {
    // Without a sink the body is read from the response, as check() does. With one, the request
    // holds a plain pointer to the hasher, which must outlive the call.
    HttpGetRequest request;
    request.url = url;
    request.user_agent = "vellaris-updater";
    request.max_redirects = MAX_REDIRECTS;
    request.body_too_large = fmt::format("{} answered more than a release manifest", url);
    if (sink != nullptr) {
        // Hashed as it arrives, so memory stays small whatever the file's size.
        request.sink = [sink](std::string_view chunk) {
            sink->add(chunk);
        };
    }
    return http_get(request);
}

std::string fill_in(std::string text, const UpdaterSettings& settings) {
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"{{target}}", settings.target},
        {"{{arch}}", settings.arch},
        {"{{current_version}}", settings.current_version},
    };
    for (const auto& [name, value] : fields) {
        // The search resumes after the inserted value, so a value that contains its own
        // placeholder cannot loop forever. "{{target}}/{{arch}}" with "linux" and "x86_64" becomes
        // "linux/x86_64".
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), value);
            at += value.size();
        }
    }
    return text;
}

// A missing field and one that is not a string both give an empty string, so callers need only
// test for empty.
std::string text_field(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::array<long, 3>> parse_core(std::string_view text) {
    std::array<long, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto end = i < 2 ? text.find('.') : text.size();
        if (end == std::string_view::npos || end == 0) {
            return std::nullopt;
        }
        const auto [last, error] = std::from_chars(text.data(), text.data() + end, parts[i]);
        if (error != std::errc() || last != text.data() + end) {
            return std::nullopt;
        }
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return parts;
}

}  // namespace

// Gives -1, 0 or 1 as `left` is older than, equal to or newer than `right`, and nothing when
// either core is not three numbers. "v1.2.0-beta+7" splits into the core "1.2.0" and the
// pre-release "beta".
std::optional<int> compare_versions(std::string_view left, std::string_view right) {
    auto split = [](std::string_view version) {
        if (!version.empty() && version.front() == 'v') {
            version.remove_prefix(1);
        }
        // Cut before the dash is looked for, or "1.2.0+a-b" would be taken for a pre-release.
        version = version.substr(0, version.find('+'));  // build metadata does not order
        const auto dash = version.find('-');
        return std::pair{version.substr(0, dash),
                         dash == std::string_view::npos ? std::string_view()
                                                        : version.substr(dash + 1)};
    };
    const auto [left_core, left_pre] = split(left);
    const auto [right_core, right_pre] = split(right);
    const auto a = parse_core(left_core);
    const auto b = parse_core(right_core);
    if (!a || !b) {
        return std::nullopt;
    }
    // The parts compare as numbers from the left, so 1.10.0 is newer than 1.9.0, which a text
    // comparison would get wrong.
    if (*a != *b) {
        return *a < *b ? -1 : 1;
    }
    // A pre-release comes before its release.
    if (left_pre.empty() != right_pre.empty()) {
        return left_pre.empty() ? 1 : -1;
    }
    return left_pre == right_pre ? 0 : (left_pre < right_pre ? -1 : 1);
}

// For a file already in memory; it joins the path of download() at the digest, so both apply the
// same rules.
Result<void> verify_update_signature(std::string_view public_key,
                                     std::string_view signature,
                                     std::string_view file) {
    Hasher hasher;
    hasher.add(file);
    return verify_digest(public_key, signature, hasher.finish());
}

Result<ordered_json> UpdaterService::call(std::string_view command, const Args& args) {
    if (command == "check") {
        return check();
    }
    // Commands other than "check" act on an update found earlier and must carry its id.
    auto rid = args.get<std::uint64_t>("rid");
    if (!rid) {
        return tl::make_unexpected(rid.error());
    }
    if (command == "install") {
        std::lock_guard lock(m_mutex);
        if (!m_updates.contains(*rid)) {
            return fail(fmt::format("Unknown update id {}", *rid));
        }
        return fail(std::string(INSTALL_UNSUPPORTED));
    }
    // The download comes first for "download_and_install" as well, so an unknown id, a failed
    // transfer or a bad signature is reported ahead of the unsupported install.
    if (auto downloaded = download(*rid); !downloaded) {
        return tl::make_unexpected(downloaded.error());
    }
    if (command == "download_and_install") {
        return fail(std::string(INSTALL_UNSUPPORTED));
    }
    return nullptr;
}

// Tries the endpoints in order. A failed request or unusable answer is noted in last_error and the
// next endpoint is asked. A definite answer ends the search: null for no update, an error for a
// newer release that lacks this platform, or the description of the update.
Result<ordered_json> UpdaterService::check() {
    // This text is reported only when the endpoint list is empty; otherwise a later failure
    // replaces it.
    std::string last_error = "no release endpoint is configured";
    for (const auto& endpoint : m_settings.endpoints) {
        const std::string url = fill_in(endpoint, m_settings);
        auto response = fetch(url, nullptr);
        if (!response) {
            last_error = response.error().message;
            continue;
        }
        if (response->status == 204) {
            return nullptr;
        }
        if (response->status != 200) {
            last_error = fmt::format("{} answered HTTP {}", url, response->status);
            continue;
        }
        auto parsed = parse_json(response->body);
        if (!parsed || !parsed->root.is_object()) {
            last_error = fmt::format("{} did not answer a release manifest", url);
            continue;
        }
        const json& manifest = parsed->root;
        const std::string version = text_field(manifest, "version");
        // A manifest without a version gives an empty string here, which does not parse and so
        // counts as invalid.
        const auto order = compare_versions(version, m_settings.current_version);
        if (!order) {
            last_error = fmt::format("{} answered an invalid version \"{}\"", url, version);
            continue;
        }
        // The offered version is on the left: 1.3.0 against a running 1.2.0 gives 1 and goes on,
        // while the same or an older version ends the check.
        if (*order <= 0) {
            return nullptr;
        }
        // A manifest may hold url and signature at its top level or, under "platforms", in an
        // entry per platform such as "linux-x86_64". The pointer leads into `parsed`, which lives
        // until the end of this round.
        const json* platform = &manifest;
        if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
            const auto it = platforms->is_object()
                                ? platforms->find(m_settings.target + "-" + m_settings.arch)
                                : platforms->end();
            if (!platforms->is_object() || it == platforms->end() || !it->is_object()) {
                return fail(fmt::format("The release {} offers no update for {}-{}",
                                        version,
                                        m_settings.target,
                                        m_settings.arch));
            }
            platform = &*it;
        }
        Update update{text_field(*platform, "url"), text_field(*platform, "signature")};
        if (update.url.empty() || update.signature.empty()) {
            last_error = fmt::format("{} answered a release without url or signature", url);
            continue;
        }
        std::uint64_t rid = 0;
        {
            // Counter and table change under one lock, so simultaneous checks get different ids.
            // Entries from earlier checks are left in place.
            std::lock_guard lock(m_mutex);
            rid = m_next_rid++;
            m_updates.emplace(rid, std::move(update));
        }
        ordered_json answer = ordered_json::object();
        // The id is what the caller hands back; download() then uses the stored url and signature,
        // not values sent by the caller.
        answer["rid"] = rid;
        answer["currentVersion"] = m_settings.current_version;
        answer["version"] = version;
        answer["date"] = text_field(manifest, "pub_date");
        answer["body"] = text_field(manifest, "notes");
        answer["rawJson"] = to_ordered(manifest);
        return answer;
    }
    // Only the failure of the last endpoint tried is named.
    return fail(fmt::format("Could not fetch a valid release manifest: {}", last_error));
}

Result<void> UpdaterService::download(std::uint64_t rid) {
    Update update;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_updates.find(rid);
        if (it == m_updates.end()) {
            return fail(fmt::format("Unknown update id {}", rid));
        }
        // Copied out so that the lock is released before the transfer, which would otherwise block
        // other checks and downloads.
        update = it->second;
    }
    Hasher hasher;
    auto response = fetch(update.url, &hasher);
    if (!response) {
        return tl::make_unexpected(response.error());
    }
    // Tested before the signature, so an HTTP error is reported as such and not as a mismatch.
    if (response->status != 200) {
        return fail(fmt::format("Downloading the update failed with HTTP {}", response->status));
    }
    // The digest is complete only once fetch has returned, and success here depends on the
    // signature of exactly the bytes that were received.
    return verify_digest(m_settings.public_key, update.signature, hasher.finish());
}

}  // namespace vellaris::host
