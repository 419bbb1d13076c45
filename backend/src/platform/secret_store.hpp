#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::platform {

/// The operating system's credential store, for secrets keyed by a workspace
/// UUID and a provider id. Without a running store every call answers
/// "No credential store is available: {reason}".
Result<std::optional<std::string>> lookup_provider_secret(std::string_view workspace,
                                                          std::string_view provider);
Result<void> store_provider_secret(std::string_view workspace,
                                   std::string_view provider,
                                   std::string_view secret);
Result<void> clear_provider_secret(std::string_view workspace, std::string_view provider);

}  // namespace vellaris::platform
