/*
 * Keeps provider keys in the desktop's secret service through libsecret, one item for each pair of
 * workspace and provider. Lookup, store and clear pass the same schema and the same two
 * attributes, so they address the same item. Each call is synchronous and blocks its caller until
 * the service answers. A GError becomes a failed Result through unavailable(), while a key that
 * does not exist is not a failure.
 */
#include <fmt/format.h>
#include <libsecret/secret.h>

#include "lib/app_identity.hpp"
#include "platform/secret_store.hpp"

namespace vellaris::platform {
namespace {

const SecretSchema* provider_schema() {
    // The schema name keeps staging and shipped keys apart.
    static const std::string name = fmt::format("{}.ProviderKey", APP_IDENTIFIER);
    // The schema keeps only the pointer from name.c_str(), so both are static and name is built
    // first. With SECRET_SCHEMA_NONE the schema name takes part in matching, along with the
    // attributes. The entry with a null name ends the attribute list.
    static const SecretSchema schema = {name.c_str(),
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"workspace", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"provider", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

tl::unexpected<Error> unavailable(GError* error) {
    // Copies the message before g_clear_error frees the error that owns it. Callers may pass null,
    // and the text is then "unknown error".
    std::string reason =
        error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(fmt::format("No credential store is available: {}", reason));
}

}  // namespace

Result<std::optional<std::string>> lookup_provider_secret(std::string_view workspace,
                                                          std::string_view provider) {
    // The views need not end in a null byte, but libsecret takes C strings, so owned copies are
    // made first.
    const std::string workspace_text(workspace);
    const std::string provider_text(provider);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(provider_schema(),
                                                nullptr,
                                                &error,
                                                "workspace",
                                                workspace_text.c_str(),
                                                "provider",
                                                provider_text.c_str(),
                                                nullptr);
    // The error has to be checked before the null secret: both cases return null, but only a null
    // without an error means that no key is stored.
    if (error != nullptr) {
        return unavailable(error);
    }
    if (secret == nullptr) {
        return std::optional<std::string>();
    }
    std::string out(secret);
    // The returned text belongs to the caller and needs libsecret's own free function, which also
    // wipes it, so it is copied out first.
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
}

Result<void> store_provider_secret(std::string_view workspace,
                                   std::string_view provider,
                                   std::string_view secret) {
    const std::string workspace_text(workspace);
    const std::string provider_text(provider);
    const std::string secret_text(secret);
    // The label is for people browsing their keyring; lookups go by the attributes. Storing again
    // under the same workspace and provider replaces the earlier key.
    const std::string label = fmt::format("{} API key ({})", provider_text, PRODUCT_NAME);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(provider_schema(),
                                                       SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(),
                                                       secret_text.c_str(),
                                                       nullptr,
                                                       &error,
                                                       "workspace",
                                                       workspace_text.c_str(),
                                                       "provider",
                                                       provider_text.c_str(),
                                                       nullptr);
    if (error != nullptr || stored == FALSE) {
        return unavailable(error);
    }
    return {};
}

Result<void> clear_provider_secret(std::string_view workspace, std::string_view provider) {
    const std::string workspace_text(workspace);
    const std::string provider_text(provider);
    GError* error = nullptr;
    secret_password_clear_sync(provider_schema(),
                               nullptr,
                               &error,
                               "workspace",
                               workspace_text.c_str(),
                               "provider",
                               provider_text.c_str(),
                               nullptr);
    // The boolean result is not used: it is also false when nothing matched, so clearing a key
    // that was never stored succeeds.
    if (error != nullptr) {
        return unavailable(error);
    }
    return {};
}

}  // namespace vellaris::platform
