#include "host/commands.hpp"

#include "host/store_service.hpp"
#include "lib/file_io.hpp"
#include "platform/secret_store.hpp"

namespace vellaris::host {
namespace {

struct ProviderKeyArgs {
    std::string workspace_uuid;
    std::string provider_id;
};

struct SetProviderKeyArgs {
    std::string workspace_uuid;
    std::string provider_id;
    std::string api_key;
};

Result<void> check_names(const std::string& workspace, const std::string& provider) {
    if (workspace.empty() || provider.empty()) {
        return fail("workspaceUuid and providerId must not be empty");
    }
    return {};
}

std::optional<json> read_store_file(const std::filesystem::path& file) {
    const auto text = read_file(file, IfMissing::Fail, NO_SIZE_LIMIT);
    if (!text) {
        return std::nullopt;
    }
    auto parsed = parse_json(*text);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed->root);
}

const json* child(const json* parent, std::string_view key) {
    if (parent == nullptr || !parent->is_object()) {
        return nullptr;
    }
    const auto it = parent->find(key);
    return it == parent->end() ? nullptr : &*it;
}

Result<ordered_json> get_provider_api_key(CommandCall& call) {
    auto workspace = call.args.get<std::string>("workspaceUuid");
    if (!workspace) {
        return tl::make_unexpected(workspace.error());
    }
    auto provider = call.args.get<std::string>("providerId");
    if (!provider) {
        return tl::make_unexpected(provider.error());
    }
    if (auto valid = check_names(*workspace, *provider); !valid) {
        return tl::make_unexpected(valid.error());
    }
    auto stored = platform::lookup_provider_secret(*workspace, *provider);
    if (stored && stored->has_value()) {
        return **stored;
    }
    // A key the settings file still holds is used, whether or not a
    // credential store runs.
    if (const auto file = read_store_file(call.app.data_dir / STORE_FILE_NAME)) {
        if (auto legacy = legacy_api_key(*file, *workspace, *provider)) {
            return *legacy;
        }
    }
    if (!stored) {
        return tl::make_unexpected(stored.error());
    }
    return nullptr;
}

Result<ordered_json> set_provider_api_key(CommandCall& call) {
    auto workspace = call.args.get<std::string>("workspaceUuid");
    if (!workspace) {
        return tl::make_unexpected(workspace.error());
    }
    auto provider = call.args.get<std::string>("providerId");
    if (!provider) {
        return tl::make_unexpected(provider.error());
    }
    auto key = call.args.get<std::string>("apiKey");
    if (!key) {
        return tl::make_unexpected(key.error());
    }
    if (auto valid = check_names(*workspace, *provider); !valid) {
        return tl::make_unexpected(valid.error());
    }
    auto done = key->empty() ? platform::clear_provider_secret(*workspace, *provider)
                             : platform::store_provider_secret(*workspace, *provider, *key);
    if (!done) {
        return tl::make_unexpected(done.error());
    }
    return nullptr;
}

}  // namespace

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
                if (id != nullptr && id->is_string() &&
                    id->get<std::string>() == provider.substr(CUSTOM.size())) {
                    key = child(&endpoint, "apiKey");
                }
            }
        }
    } else {
        key = child(child(ai, provider), "apiKey");
    }
    if (key == nullptr || !key->is_string() || key->get<std::string>().empty()) {
        return std::nullopt;
    }
    return key->get<std::string>();
}

void register_host_commands(CommandTable& table) {
    // Both talk to the credential store over D-Bus: off the calling thread.
    table.add_async("get_provider_api_key", get_provider_api_key);
    table.add_async("set_provider_api_key", set_provider_api_key);
}

}  // namespace vellaris::host
