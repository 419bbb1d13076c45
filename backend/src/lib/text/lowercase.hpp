#pragma once

#include <string>
#include <string_view>

namespace vellaris::text {

/// Full Unicode lowercasing, character by character (one character may become
/// two, as U+0130 does). Bytes that are not well-formed UTF-8 pass unchanged.
std::string to_lowercase(std::string_view text);

/// Whether two texts are equal after `to_lowercase`, without building either.
bool equals_lowercase(std::string_view a, std::string_view b);

}  // namespace vellaris::text
