#pragma once

#include <string_view>

namespace vellaris::workspace {

/// Whether a name is a week such as "2024-W7" or "2024-W23": weeks 1 to 53, no leading zero.
bool is_week_format(std::string_view name);

}  // namespace vellaris::workspace
