#pragma once

#include <string>
#include <vector>

#include "host/capability.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/child_process.hpp"

namespace vellaris::host {

using platform::ChildEnvironment;
using platform::run_to_completion;

/// The environment git runs in: English messages (the interface reads them)
/// and never a credential prompt on a terminal nobody sees.
ChildEnvironment git_environment();

/// Runs the configured shell entry `entry` to completion with the caller's
/// arguments; answers {code, signal, stdout, stderr}. Nothing runs when an
/// argument fails its validator.
Result<ordered_json> shell_execute(const CapabilityCheck& check,
                                   const std::string& entry,
                                   const std::vector<std::string>& arguments);

}  // namespace vellaris::host
