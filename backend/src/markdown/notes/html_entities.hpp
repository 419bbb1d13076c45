#pragma once

#include <optional>
#include <string_view>

namespace vellaris::markdown {

/// The UTF-8 text of an HTML5 named character reference, given its name
/// without "&" and ";" ("amp" gives "&"); names compare case-sensitively.
std::optional<std::string_view> find_html_entity(std::string_view name);

}  // namespace vellaris::markdown
