/*
 * Registers the two commands that read and write a provider's API key for a workspace. Both refuse
 * empty names before they reach the platform's secret store. Reading asks that store first and
 * then falls back to the JSON settings file in the data folder; writing goes to the secret store
 * alone.
 */
#include "host/commands.hpp"

#include <fstream>
#include <sstream>

#include "host/store_service.hpp"
#include "platform/secret_store.hpp"

namespace vellaris::host {
namespace {

// FIELDS pairs each camelCase argument name with its member; the names must stay as the caller
// sends them.
struct ProviderKeyArgs {
    std::string workspace_uuid;
    std::string provider_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceUuid", &ProviderKeyArgs::workspace_uuid),
                        field("providerId", &ProviderKeyArgs::provider_id));
};

struct SetProviderKeyArgs {
    std::string workspace_uuid;
    std::string provider_id;
    std::string api_key;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceUuid", &SetProviderKeyArgs::workspace_uuid),
                        field("providerId", &SetProviderKeyArgs::provider_id),
                        field("apiKey", &SetProviderKeyArgs::api_key));
};

Result<void> check_names(const std::string& workspace, const std::string& provider) {
    if (workspace.empty() || provider.empty()) {
        return fail("workspaceUuid and providerId must not be empty");
    }
    return {};
}

// A file that is missing, cannot be opened or is not valid JSON gives nullopt alike, so the lookup
// goes on as if it held no key.
std::optional<json> read_store_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    auto parsed = parse_json(buffer.str());
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed->root);
}

// Null goes in and comes out, so lookups can be nested and tested once at the end. The result
// points into `parent` and lives no longer than it.
const json* child(const json* parent, std::string_view key) {
    if (parent == nullptr || !parent->is_object()) {
        return nullptr;
    }
    const auto it = parent->find(key);
    return it == parent->end() ? nullptr : &*it;
}

// Answers the key, nullopt when neither place has one, or the store's error.
Result<std::optional<std::string>> get_provider_api_key(CommandCall& call,
                                                        const ProviderKeyArgs& args) {
    if (auto valid = check_names(args.workspace_uuid, args.provider_id); !valid) {
        return tl::make_unexpected(valid.error());
    }
    auto stored = platform::lookup_provider_secret(args.workspace_uuid, args.provider_id);
    if (stored && stored->has_value()) {
        return **stored;
    }
    // A key the settings file still holds is used, whether or not a
    // credential store runs.
    if (const auto file = read_store_file(call.app.data_dir / STORE_FILE_NAME)) {
        if (auto legacy = legacy_api_key(*file, args.workspace_uuid, args.provider_id)) {
            return *legacy;
        }
    }
    // The store's error is held back until the file has been tried, so a key found there still
    // gets through.
    if (!stored) {
        return tl::make_unexpected(stored.error());
    }
    return std::nullopt;
}

// An empty key means removal: it clears the stored secret instead of saving an empty one.
Result<void> set_provider_api_key(CommandCall& /*call*/, const SetProviderKeyArgs& args) {
    if (auto valid = check_names(args.workspace_uuid, args.provider_id); !valid) {
        return tl::make_unexpected(valid.error());
    }
    return args.api_key.empty()
               ? platform::clear_provider_secret(args.workspace_uuid, args.provider_id)
               : platform::store_provider_secret(
                     args.workspace_uuid, args.provider_id, args.api_key);
}

}  // namespace

// Walks store, workspace, the workspace's id, settings and ai; a missing step ends in nullopt.
std::optional<std::string>
legacy_api_key(const json& store_file, std::string_view workspace, std::string_view provider) {
    const json* ai = child(
        child(child(child(child(&store_file, "store"), "workspace"), workspace), "settings"), "ai");
    const json* key = nullptr;
    constexpr std::string_view CUSTOM = "custom-endpoint-";
    if (provider.substr(0, CUSTOM.size()) == CUSTOM) {
        const json* endpoints = child(ai, "customEndpoints");
        if (endpoints != nullptr && endpoints->is_array()) {
            for (const json& endpoint : *endpoints) {
                const json* id = child(&endpoint, "id");
                // "custom-endpoint-7" looks for the endpoint whose id is the string "7"; a numeric
                // id is passed over. The loop runs on after a match, so the last of several equal
                // ids decides.
                if (id != nullptr && id->is_string() &&
                    id->get<std::string>() == provider.substr(CUSTOM.size())) {
                    key = child(&endpoint, "apiKey");
                }
            }
        }
    } else {
        key = child(child(ai, provider), "apiKey");
    }
    // An empty string counts as no key.
    if (key == nullptr || !key->is_string() || key->get<std::string>().empty()) {
        return std::nullopt;
    }
    return key->get<std::string>();
}

void register_host_commands(CommandTable& table) {
    // Both talk to the credential store over D-Bus: off the calling thread.
    table.add_async<ProviderKeyArgs>("get_provider_api_key", get_provider_api_key);
    table.add_async<SetProviderKeyArgs>(
        "set_provider_api_key", set_provider_api_key, {.writes = true});
}

}  // namespace vellaris::host
