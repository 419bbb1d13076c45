#pragma once

#include <string_view>

#include "lib/regex.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

enum class LiteralLeadingDot { Required, NotRequired };

/// Translates a path glob ("*" within one component, "**" across components,
/// "?" and "[…]") to a regular expression for Regex::matches_whole.
Result<Regex> compile_glob(std::string_view glob, LiteralLeadingDot leading_dot);

}  // namespace vellaris::host
