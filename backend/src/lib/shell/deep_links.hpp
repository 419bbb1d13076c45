#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellaris::shell {

/// The links the application was last handed (at start or by a second
/// launch), for the deep-link service's "current" query.
std::optional<std::vector<std::string>> current_deep_links();
void set_current_deep_links(std::vector<std::string> links);

}  // namespace vellaris::shell
