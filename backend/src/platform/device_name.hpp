#pragma once

#include <filesystem>
#include <string>

namespace vellaris::platform {

/// The computer's name as its owner set it: PRETTY_HOSTNAME from
/// `machine_info` when set there, else the host name.
std::string preferred_device_name(const std::filesystem::path& machine_info = "/etc/machine-info");

}  // namespace vellaris::platform
