#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::host {

std::string base64_encode(std::string_view bytes);
/// Standard alphabet with padding; anything else answers "Invalid base64 data".
Result<std::string> base64_decode(std::string_view text);

}  // namespace vellaris::host
