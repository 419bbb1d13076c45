#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

struct UpdaterSettings {
    std::vector<std::string>
        endpoints;           // "{{target}}", "{{arch}}", "{{current_version}}" filled in
    std::string public_key;  // Base64 of a minisign public-key file
    std::string current_version;
    std::string target = "linux";
    std::string arch = "x86_64";
};

/// The text install answers here: the application cannot replace itself on Linux.
inline constexpr std::string_view INSTALL_UNSUPPORTED =
    "Installing updates is not supported on Linux; nothing was installed. Install the new "
    "version with the package you installed Vellaris from.";

/// Verifies a minisign signature (Base64 of the whole signature file) of `file`
/// against a public key (Base64 of the whole public-key file): the prehashed
/// "ED" form (Ed25519 over BLAKE2b-512 of the file) and its trusted comment.
Result<void> verify_update_signature(std::string_view public_key,
                                     std::string_view signature,
                                     std::string_view file);

/// The updater service: check {} → null or {rid, currentVersion, version,
/// date, body, rawJson}; download {rid} fetches the update and verifies its
/// signature; install {rid} and download_and_install {rid} answer
/// INSTALL_UNSUPPORTED (the latter after downloading and verifying).
///
/// A release manifest is {version, notes, pub_date, platforms: {"<target>-<arch>":
/// {url, signature}}} or carries url and signature at its top level; an
/// endpoint answering 204 offers no update.
class UpdaterService {
public:
    explicit UpdaterService(UpdaterSettings settings) : m_settings(std::move(settings)) {}

    Result<ordered_json> call(std::string_view command, const Args& args);

private:
    struct Update {
        std::string url;
        std::string signature;
    };

    Result<ordered_json> check();
    Result<void> download(std::uint64_t rid);

    UpdaterSettings m_settings;
    std::mutex m_mutex;
    std::uint64_t m_next_rid = 1;
    std::map<std::uint64_t, Update> m_updates;
};

/// Compares two "major.minor.patch[-pre]" versions; nothing when one is not of that form.
std::optional<int> compare_versions(std::string_view left, std::string_view right);

}  // namespace vellaris::host
