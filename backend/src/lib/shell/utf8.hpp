#pragma once

#include <string>
#include <string_view>

namespace vellaris::shell {

/// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace vellaris::shell
