#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.hpp"
#include "lib/json.hpp"

namespace vellaris::host {

/// A key that an older settings file still holds in the interface's store
/// file: `workspace.<uuid>.settings.ai.<provider>.apiKey`, or for
/// "custom-endpoint-<id>" the `apiKey` of that entry of `ai.customEndpoints`
/// (the store file keeps its state under the key "store"). Empty keys count as none.
std::optional<std::string>
legacy_api_key(const json& store_file, std::string_view workspace, std::string_view provider);

/// The back-end commands of the host services: `get_provider_api_key`
/// {workspaceUuid, providerId} → the key or null, and `set_provider_api_key`
/// {workspaceUuid, providerId, apiKey} (an empty key removes it).
void register_host_commands(CommandTable& table);

}  // namespace vellaris::host
