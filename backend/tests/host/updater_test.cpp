/*
 * Tests the updater service against manifests and a download served from a temporary folder, plus
 * version comparison and the configured key. The usual path is that publish() writes a manifest,
 * call("check") reads it over HTTP and answers an update id, and "download" or "install" then
 * takes that id. SigningKey produces signature files in minisign's format, so tests can offer good
 * ones as well as ones with a single defect. The manifest's path is fixed by the running version,
 * and so each publish() replaces the release before it.
 */
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "host/app_config.hpp"
#include "host/base64.hpp"
#include "host/updater_service.hpp"
#include "local_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using vellaris::testing::LocalHttpServer;
using vellaris::testing::TempDir;

// A throwaway minisign key pair, made fresh for each run.
class SigningKey {
public:
    SigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        // Eight random bytes as the key's id. Two keys thus differ in id as well as in key
        // material, which lets a verifier tell a foreign key from a bad signature.
        RAND_bytes(reinterpret_cast<unsigned char*>(m_id.data()), static_cast<int>(m_id.size()));
    }

    /// Base64 of the public-key file, as the configuration holds it.
    std::string public_key_file() const {
        // A raw Ed25519 public key has 32 bytes. With "Ed" and the 8-byte id the key line holds 42
        // bytes, or 56 characters in Base64; the whole two-line file is then encoded once more.
        std::string raw(32, '\0');
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(
            m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
        return base64_encode("untrusted comment: minisign public key\n" +
                             base64_encode("Ed" + m_id + raw) + "\n");
    }

    /// Base64 of a signature file for `file`; "ED" signs its BLAKE2b-512, "Ed" the file itself.
    std::string signature_file(std::string_view file,
                               std::string_view algorithm = "ED",
                               std::string_view comment = "timestamp:1700000000") const {
        std::string message(file);
        // For the prehashed form the 64-byte digest is signed in place of the file. Any other
        // algorithm name leaves the file itself as the message.
        if (algorithm == "ED") {
            unsigned char digest[64];
            unsigned int size = 0;
            EVP_Digest(file.data(), file.size(), digest, &size, EVP_blake2b512(), nullptr);
            message.assign(reinterpret_cast<const char*>(digest), size);
        }
        const std::string signature = sign(message);
        // The second signature covers the first one followed by the default trusted comment,
        // whatever `comment` says. A caller that passes another comment therefore gets a file
        // whose trusted comment does not verify, while the signature of the file itself stays
        // valid.
        return base64_encode("untrusted comment: signature from minisign secret key\n" +
                             base64_encode(std::string(algorithm) + m_id + signature) +
                             "\ntrusted comment: " + std::string(comment) + "\n" +
                             base64_encode(sign(signature + "timestamp:1700000000")) + "\n");
    }

private:
    // Ed25519 hashes internally, so no digest is named and the whole message goes in with one
    // call. The signature is always 64 bytes long.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
        std::string out(64, '\0');
        std::size_t size = out.size();
        EVP_DigestSign(context.get(),
                       reinterpret_cast<unsigned char*>(out.data()),
                       &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        return out;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
    std::string m_id = std::string(8, '\0');
};

class Updater : public ::testing::Test {
protected:
    // The port lies between 40000 and 59999 and depends on the process id, for example 43456 for
    // process 23456, so test processes running side by side seldom meet. The first endpoint points
    // at port 1, where no server is started, so a check has to go on to the second one. The
    // placeholders there become "linux", "x86_64" and the running version.
    Updater()
        : server(folder.path(), 40000 + static_cast<int>(::getpid() % 20000)),
          updater(UpdaterSettings{
              {"http://127.0.0.1:1/{{target}}/{{current_version}}",
               server.url("/releases/{{target}}/{{arch}}/{{current_version}}.json")},
              key.public_key_file(),
              "0.53.1"}) {
        folder.write("files/Vellaris.AppImage", update);
    }

    // Writes the manifest to the file that the second endpoint asks for. The 0.53.1 in the path is
    // the running version, not the one offered. The signature is stored as given, so that broken
    // ones can be published too.
    void publish(const std::string& version, const std::string& signature) {
        ordered_json manifest = ordered_json::object();
        manifest["version"] = version;
        manifest["notes"] = "Faster search";
        manifest["pub_date"] = "2025-01-01T00:00:00Z";
        manifest["platforms"]["linux-x86_64"] = {{"signature", signature},
                                                 {"url", server.url("/files/Vellaris.AppImage")}};
        folder.write("releases/linux/x86_64/0.53.1.json", dump_json(manifest));
    }

    std::string call(std::string_view command, std::string_view args = "{}") {
        const auto document = parse_json(args).value();
        const std::string name = "plugin:updater|" + std::string(command);
        const auto got = updater.call(command, Args(name, document));
        return got ? dump_json(*got) : "error: " + got.error().message;
    }

    // The initialisers build on this order: the server needs the folder, and the updater needs the
    // key and the server's address.
    TempDir folder;
    SigningKey key;
    // 2097152 bytes and the three of "end", 2097155 in all.
    const std::string update = std::string(std::size_t{2} * 1024 * 1024, 'u') + "end";
    LocalHttpServer server;
    UpdaterService updater;
};

TEST_F(Updater, ChecksTheEndpointsInOrderAndVerifiesTheDownloadBeforeInstall) {
    publish("0.53.1", key.signature_file(update));
    EXPECT_EQ(call("check"), "null");  // the running version is not an update

    publish("0.54.0", key.signature_file(update));
    const auto found = parse_json(call("check")).value().root;
    // The first check found nothing newer and used up no id, so the first real update gets 1.
    EXPECT_EQ(found["rid"], 1);
    EXPECT_EQ(found["version"], "0.54.0");
    EXPECT_EQ(found["currentVersion"], "0.53.1");
    EXPECT_EQ(found["date"], "2025-01-01T00:00:00Z");
    EXPECT_EQ(found["body"], "Faster search");
    EXPECT_EQ(call("download", R"({"rid":1})"), "null");
    // The download has been verified by now, so what remains is the answer that installing is not
    // supported. An id that was never handed out gets an error of its own, below.
    EXPECT_EQ(call("install", R"({"rid":1})"), "error: " + std::string(INSTALL_UNSUPPORTED));
    EXPECT_EQ(call("download_and_install", R"({"rid":1})"),
              "error: " + std::string(INSTALL_UNSUPPORTED));
    EXPECT_EQ(call("install", R"({"rid":9})"), "error: Unknown update id 9");
}

TEST_F(Updater, RefusesAnUpdateWhoseSignatureDoesNotVerify) {
    const SigningKey other;
    struct Case {
        const char* name;
        std::string signature;
        std::string error;
    };
    const std::string prefix = "error: The update's signature does not verify: ";
    // Each entry breaks one thing. The first signs the update with one more byte, the second uses
    // a key pair of its own, and the third is a correct signature by the right key that is refused
    // for its form. The fourth changes the trusted comment after signing, and the last two do not
    // decode to a signature file at all.
    const Case cases[] = {
        {"another file",
         key.signature_file(update + "!"),
         prefix + "the file does not match its signature"},
        {"another key", other.signature_file(update), prefix + "it was made with another key"},
        {"legacy form",
         key.signature_file(update, "Ed"),
         prefix + "only prehashed (\"ED\") minisign signatures are accepted"},
        {"changed trusted comment",
         key.signature_file(update, "ED", "timestamp:1"),
         prefix + "the trusted comment does not match its signature"},
        {"not Base64", "%%%", prefix + "the signature is not valid Base64"},
        {"not a signature file",
         base64_encode("hello"),
         prefix + "the signature is not a minisign signature"},
    };
    // Every check in the loop finds an update and hands out the next id, so this counter runs
    // along from 1 to 6.
    std::uint64_t rid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.0.0", c.signature);
        // The check itself still succeeds: a bad signature is noticed when the file is downloaded,
        // not when the release is found.
        ASSERT_NE(call("check").rfind("{\"rid\":", 0), std::string::npos);
        ++rid;
        const std::string args = "{\"rid\":" + std::to_string(rid) + "}";
        EXPECT_EQ(call("download", args), c.error);
        // Downloading and installing in one step must stop at the same error, before it gets as
        // far as the install.
        EXPECT_EQ(call("download_and_install", args), c.error);
    }
}

TEST_F(Updater, AnswersAClearErrorWhenNoEndpointGivesAManifest) {
    publish("0.60.0", "x");
    // Overwrites the manifest just published. The first endpoint is out of reach and the second
    // answers something that is not JSON; the error names the second.
    folder.write("releases/linux/x86_64/0.53.1.json", "not json");
    const std::string failed = call("check");
    EXPECT_EQ(failed,
              "error: Could not fetch a valid release manifest: " +
                  server.url("/releases/linux/x86_64/0.53.1.json") +
                  " did not answer a release manifest");
    // This manifest is well formed but lists another platform, which is a different error from
    // having no manifest.
    folder.write(
        "releases/linux/x86_64/0.53.1.json",
        R"({"version":"0.60.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
    EXPECT_EQ(call("check"), "error: The release 0.60.0 offers no update for linux-x86_64");
}

TEST(CompareVersions, OrdersReleasesAndPreReleases) {
    struct Case {
        const char* left;
        const char* right;
        std::optional<int> order;
    };
    // The parts compare as numbers, so 0.53.10 is above 0.53.9, though as text it would sort
    // below. A pre-release comes before its release, while a leading "v" and build data after "+"
    // make no difference. Versions with two parts or with a part that is not a number have no
    // order, which is nullopt rather than 0.
    const Case cases[] = {
        {"0.54.0", "0.53.1", 1},
        {"0.53.1", "0.53.1", 0},
        {"0.53.10", "0.53.9", 1},
        {"1.0.0-beta.1", "1.0.0", -1},
        {"v1.0.0", "1.0.0+build.5", 0},
        {"1.0", "1.0.0", std::nullopt},
        {"1.0.x", "1.0.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(compare_versions(c.left, c.right), c.order);
    }
}

TEST(UpdaterConfiguration, TheConfiguredPublicKeyIsAMinisignKey) {
    // Any signature fails, but for its own reason, not for the key.
    const auto checked = verify_update_signature(app_config().updater.public_key, "%%%", "file");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message,
              "The update's signature does not verify: the signature is not valid Base64");
}

}  // namespace
}  // namespace vellaris::host
